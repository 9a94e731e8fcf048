/*
 * Turns a folder into packed table entries. pack_folder lists the regular files, sorts them by key
 * and lets worker threads draw indexes from a shared atomic counter; pack_file then reads one
 * file, types and hashes its plain bytes, compresses them and checks the stream by decoding it. A
 * result goes into the slot of its index, so the sorted order holds whichever file finishes first.
 * Failures travel as strings in std::expected, and a single failed file makes the whole call fail.
 */
#include "asset_folder.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include "content_type.hpp"
#include "inline_scripts.hpp"

namespace kestrune::embed_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageKey = "/index.html";

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    return bytes;
}

// The mode is only a hint to the encoder: a poor choice costs size, not correctness. For example,
// text/javascript gives TEXT and image/png gives GENERIC.
BrotliEncoderMode mode_for(std::string_view content_type) {
    if (content_type.starts_with("text/") || content_type.starts_with("application/json") ||
        content_type == "image/svg+xml") {
        return BROTLI_MODE_TEXT;
    }
    // The TrueType type lacks the "font/" prefix, so it has to be named by itself.
    if (content_type.starts_with("font/") || content_type == "application/font-sfnt") return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

bool decodes_back(std::string_view stored, std::string_view original) {
    // The buffer has exactly the original's size, so a stream that decodes to more fails for lack
    // of room, and one that decodes to less is caught by out_size.
    std::string out(original.size(), '\0');
    std::size_t out_size = out.size();
    const auto result = BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()),
                                                &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && out_size == original.size() && out == original;
}

std::expected<PackedAsset, std::string> pack_file(const fs::path& path, std::string key, int quality) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    PackedAsset asset;
    asset.key = std::move(key);
    asset.unpacked_size = bytes->size();
    asset.content_type = std::string(content_type_for(asset.key, *bytes));
    // Hashes are taken from the uncompressed bytes, because a browser compares a policy hash with
    // the script after decoding.
    if (asset.key.ends_with(".js")) asset.script_hash = hash_source(*bytes);
    if (asset.key.ends_with(".html")) {
        for (std::string_view script : inline_scripts(*bytes)) asset.inline_script_hashes.push_back(hash_source(script));
    }
    auto stored = brotli_compress(*bytes, asset.content_type, quality);
    if (!stored) return std::unexpected(path.string() + ": " + stored.error());
    if (!decodes_back(*stored, *bytes)) return std::unexpected(path.string() + ": the compressed stream does not decode back");
    asset.stored = std::move(*stored);
    return asset;
}

}  // namespace

std::string hash_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
    // A SHA-256 digest has 32 bytes, so this gives 4 * (34 / 3) = 44 characters. EVP_EncodeBlock
    // also writes a closing NUL, which falls on the string's own terminator.
    std::string base64(4 * ((digest_size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

std::expected<std::string, std::string> brotli_compress(std::string_view bytes, std::string_view content_type, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only for inputs too large to bound
    // Passes the room in and brings the stream's length back, to which the string is then cut.
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, mode_for(content_type), bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::expected<std::vector<PackedAsset>, std::string> pack_folder(const fs::path& folder, const PackOptions& options) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::unexpected(folder.string() + " is not a folder");

    struct Job {
        fs::path path;
        std::string key;
    };
    std::vector<Job> jobs;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // For the folder dist, dist/assets/a.js becomes /assets/a.js; generic_string gives forward
        // slashes on any platform.
        jobs.push_back({it->path(), "/" + it->path().lexically_relative(folder).generic_string()});
    }
    if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.key < b.key; });
    // Past this test there is at least one job, which the subtraction of 1 from the thread count
    // below relies on.
    if (std::none_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.key == kPageKey; })) {
        return std::unexpected(folder.string() + " has no index.html; is it the web build's output folder?");
    }

    // The largest scripts dominate the time at quality 11, so files are handed out one at a time.
    std::vector<PackedAsset> packed(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::string failure;
    auto work = [&] {
        // next++ is atomic, so no two workers get the same index, and writing to different slots
        // of packed needs no lock. A worker stops at the first index past the end.
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            auto asset = pack_file(jobs[i].path, jobs[i].key, options.quality);
            if (asset) {
                packed[i] = std::move(*asset);
                continue;
            }
            // Guards the message, of which the first to arrive is kept; the worker then goes on
            // with the next file.
            std::lock_guard lock(failure_mutex);
            if (failure.empty()) failure = asset.error();
        }
    };
    std::vector<std::jthread> threads;
    // The calling thread works too, so one fewer is started: 2 workers and 40 files give 1 extra
    // thread, while 0 workers count as 1 and give none.
    const unsigned extra = std::min<std::size_t>(std::max(options.workers, 1u), jobs.size()) - 1;
    for (unsigned i = 0; i < extra; ++i) threads.emplace_back(work);
    work();
    // Destroying a jthread joins it. Only after that may failure and packed be read without the
    // lock.
    threads.clear();
    if (!failure.empty()) return std::unexpected(failure);
    return packed;
}

}  // namespace kestrune::embed_assets
