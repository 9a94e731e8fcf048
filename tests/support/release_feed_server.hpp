// A release feed for the updater's tests: a minisign key pair made by Debian's `minisign` tool in
// a temporary folder, and an HTTPS server on 127.0.0.1 (certificate for "localhost", trusted
// through a PEM file) that serves whatever bytes the test puts at a path and records what was
// asked for. `env_for_program` gives the test-only settings that point the program at it.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"
#include "support/tls_test_server.hpp"

namespace kestrune::testing {

inline std::string slurp(const std::filesystem::path& path) { return read_bytes(path); }

inline void spit(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One minisign key pair; the secret key has no password.
class MinisignKeys {
public:
    explicit MinisignKeys(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "'");
    }
    // The public key as the program's setting takes it: base64 of the public-key file.
    std::string pubkey_base64() const { return util::base64::encode(slurp(pub())); }
    // Base64 of the signature file over `bytes` (prehashed, or legacy when asked).
    std::string sign(std::string_view bytes, bool legacy = false) const {
        const auto data = dir_ / "signed.bin";
        const auto sig = dir_ / "signed.bin.minisig";
        spit(data, bytes);
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" + data.string() +
            "' -x '" + sig.string() + "'");
        return util::base64::encode(slurp(sig));
    }

private:
    std::filesystem::path pub() const { return dir_ / "key.pub"; }
    std::filesystem::path sec() const { return dir_ / "key.sec"; }
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path dir_;
};

struct FeedReply {
    int status = 200;
    std::string body;
    bool announce_length = true;  // without it the body ends with the connection
};

class ReleaseFeedServer {
public:
    explicit ReleaseFeedServer(const std::filesystem::path& ca_file)
        : ca_file_(ca_file), server_(ca_file, [this](const std::string& head) { return answer(head); }) {}

    void put(const std::string& path, FeedReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = {std::move(reply)};
    }
    // `first` for the next request of `path`, `later` for every one after it (a feed that changes
    // between two reads).
    void put_then(const std::string& path, std::string first, std::string later) {
        std::lock_guard lock(mutex_);
        replies_[path] = {FeedReply{200, std::move(first), true}, FeedReply{200, std::move(later), true}};
    }
    void put(const std::string& path, std::string body) { put(path, FeedReply{200, std::move(body), true}); }
    std::string host() const { return "localhost:" + std::to_string(server_.port()); }
    std::string url(const std::string& path) const { return "https://" + host() + path; }
    const std::filesystem::path& ca_file() const { return ca_file_; }
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // The settings that point the program at this feed and trust `pubkey`.
    std::map<std::string, std::string> env_for_program(const std::string& pubkey) const {
        return {{"KESTRUNE_TEST_RELEASE_HOST", host()},
                {"KESTRUNE_TEST_RELEASE_CA", ca_file_.string()},
                {"KESTRUNE_TEST_UPDATER_PUBKEY", pubkey}};
    }

private:
    std::string answer(const std::string& head) {
        const auto start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        FeedReply reply{404, "not here", true};
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(path);
            heads_.push_back(head);
            if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
                reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Not Found") + "\r\n";
        if (reply.announce_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        return out + reply.body;
    }

    std::filesystem::path ca_file_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<FeedReply>> replies_;
    std::vector<std::string> requested_;
    std::vector<std::string> heads_;
    TlsTestServer server_;  // last: it stops before the replies go
};

// A manifest with one Linux build.
inline std::string release_manifest(const std::string& version, const std::string& url, const std::string& signature,
                                    const std::string& extra_members = "") {
    return "{\n  \"version\": \"" + version + "\",\n" + extra_members + "  \"platforms\": {\n    \"linux-x86_64\": {\n      \"url\": \"" +
           url + "\",\n      \"signature\": \"" + signature + "\"\n    }\n  }\n}\n";
}

}  // namespace kestrune::testing
