/*
 * Installs a release by building the new installation in a private folder beside the current one
 * and then exchanging the two folders in a single rename. `prepare_release` downloads, verifies
 * and unpacks; its result goes either to `discard_prepared_release` or to `swap_and_start`, which
 * does not return. The process started afterwards finishes the work: `remove_leftover_staging`
 * deletes the private folder named in its environment, and `take_previous_install_failure` picks
 * up the text left by an attempt that failed. That environment setting and the failure file are
 * all that passes from one process to the next.
 */
#include "updater/release_install.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "core/env_settings.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "platform/program_path.hpp"
#include "updater/base64_text.hpp"
#include "updater/minisign.hpp"

namespace kestrune::updater {

namespace fs = std::filesystem;

namespace {

// A large release on a slow line; the stop token ends it sooner when the program exits.
constexpr std::chrono::milliseconds kDownloadLimit{30 * 60 * 1000};
// One progress message per piece: 64 KiB pieces keep a large download to a few thousand.
constexpr std::size_t kDownloadPieceBytes = 64 * 1024;
// Counted over the whole archive, not per file; `unpack_archive` applies it to the bytes it really
// inflates.
constexpr std::uint64_t kUnpackedLimit = 4ull * 1024 * 1024 * 1024;
constexpr std::string_view kArchiveName = "release.zip";
// Set for the program started after an install: the private folder the install leaves behind.
constexpr std::string_view kLeftoverSetting = "KESTRUNE_UPDATE_LEFTOVER";
constexpr std::string_view kStagingMark = ".update-";
// The modes below are what is asked for; the process's umask can still take bits away.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kProgramFile = 0755;
constexpr mode_t kDataFile = 0644;
constexpr mode_t kFolder = 0755;
constexpr std::size_t kUnpackPiece = 64 * 1024;

std::string errno_text(int error) { return std::strerror(error); }

// The caller passes errno as a value at the point of failure, since later calls may overwrite it.
AppError io_failure(std::string_view what, const fs::path& path, int error) {
    return AppError::internal(fmt::format("{} {}: {}", what, path.string(), errno_text(error)));
}

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // Not copyable: two owners of one number would close it twice, and the second close could hit
    // a descriptor opened since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Setting -1 makes a second reset, or the destructor after it, do nothing.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Loops because write may take less than it is given: if 40000 of 65536 bytes are taken, the next
// round offers the remaining 25536. A signal that interrupts the call is no failure. Empty input
// succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The announced length when the field is a plain decimal number.
std::optional<std::uint64_t> decimal_length(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the text: "1024" is taken, while "", "+5", "10 " and a value above 64
    // bits give none, which callers treat as an unknown length.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// For an installation in /opt/app this is ".app.update-". `prepare_release` names the folder with
// it and `remove_leftover_staging` recognises the folder by it, but the latter runs in the newly
// installed program. Changing the prefix therefore makes the next version leave this version's
// folder behind.
std::string staging_prefix(const Installation& installation) {
    return fmt::format(".{}{}", installation.folder.filename().string(), kStagingMark);
}

// Streams the archive into `archive` and returns its BLAKE2b-512 digest.
Result<Blake2bDigest> download_archive(const ReleaseUpdate& update, const ReleaseFeed& feed, const fs::path& archive,
                                       const DownloadProgress& progress, std::stop_token stop) {
    // O_EXCL and O_NOFOLLOW insist on a file created here; an existing file or a link under that
    // name makes the open fail.
    Fd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (out.get() < 0) return fail(io_failure("create", archive, errno));
    Blake2b512 hasher;
    std::optional<std::uint64_t> announced;
    std::uint64_t downloaded = 0;
    bool started = false;

    net::HttpClientRequest request;
    request.url = update.download_url;
    request.headers.add("Accept", "application/octet-stream");
    request.headers.add("User-Agent", fmt::format("kestrune-updater/{}", app::kAppVersion));
    request.timeout = kDownloadLimit;
    request.stream_piece_bytes = kDownloadPieceBytes;
    request.stop = std::move(stop);
    request.on_head = [&](int status, const net::HttpHeaders& headers) -> Result<bool> {
        if (status < 200 || status > 299) {
            auto reason = net::status_reason(status);
            return fail(AppError::unavailable(fmt::format("`Download request failed with status: {} {}`", status,
                                                          reason.empty() ? std::string_view("<unknown status code>") : reason)));
        }
        // A missing or odd Content-Length leaves `announced` empty, and `started` then reports an
        // unknown total.
        if (const auto* length = headers.find("Content-Length")) announced = decimal_length(*length);
        return true;
    };
    request.on_body = [&](std::string_view piece) -> Result<bool> {
        // `started` fires with the first piece of the body rather than with the head, so an empty
        // body goes straight to `finished`.
        if (!started) {
            started = true;
            if (progress.started) progress.started(announced);
        }
        if (!write_all(out.get(), piece)) return fail(io_failure("write", archive, errno));
        // Hashing each piece as it is written yields the digest without reading the archive a
        // second time. Each piece must be hashed exactly once and in order, or the signature check
        // fails.
        hasher.update(piece);
        downloaded += piece.size();
        if (progress.progress) progress.progress(piece.size(), downloaded);
        return true;
    };
    net::HttpClientOptions options;
    options.ca_file = feed.ca_file;
    options.max_response_bytes = kReleaseArchiveLimit;
    auto response = net::http_request(request, options);
    if (!response) return fail(std::move(response.error()));
    if (::fsync(out.get()) != 0) return fail(io_failure("flush", archive, errno));
    // Means that the bytes are on disk, not that they are accepted: the signature is checked after
    // this function returns.
    if (progress.finished) progress.finished();
    return hasher.finish();
}

// A name inside the archive that stays inside the folder it is unpacked into.
bool safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    // One trailing slash marks a folder entry and is dropped: "bin/" is checked as "bin", while
    // "bin//" still has an empty part and is refused.
    if (name.back() == '/') name.remove_suffix(1);
    std::size_t start = 0;
    // `<=` lets the loop see an empty last part. For "a/../b" the parts are "a" and then "..",
    // which ends the check with false.
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Creates one level at a time: "bin/tools" makes root/bin, then root/bin/tools. `root` itself must
// already exist.
Result<void> make_folders(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const auto& part : relative) {
        at /= part;
        if (::mkdir(at.c_str(), kFolder) == 0) continue;
        struct stat st {};
        // A folder that is already there is fine, since several entries share parents. lstat does
        // not follow links, so a link to a folder does not pass for one.
        if (errno == EEXIST && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(io_failure("create folder", at, errno));
    }
    return {};
}

Result<void> unpack_archive(const fs::path& archive, const fs::path& into) {
    int error = 0;
    zip_t* zip = ::zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) return fail(AppError::invalid(fmt::format("the release archive is not a readable zip file (libzip error {})", error)));
    // Closes the archive on every return below. Entries are closed earlier, as `open_entry` ends
    // with each round of the loop.
    std::unique_ptr<zip_t, int (*)(zip_t*)> held(zip, ::zip_close);
    // The target must not exist yet, so nothing from elsewhere can mix with the unpacked files.
    if (::mkdir(into.c_str(), kFolder) != 0) return fail(io_failure("create folder", into, errno));
    std::uint64_t unpacked = 0;
    std::vector<char> piece(kUnpackPiece);
    const zip_int64_t count = ::zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The raw name is taken without conversion, so the bytes checked are the bytes used for
        // the path. A null name becomes an empty one, which the next check refuses.
        const char* raw_name = ::zip_get_name(zip, index, ZIP_FL_ENC_RAW);
        const std::string_view name = raw_name ? raw_name : "";
        if (!safe_entry_name(name)) return fail(AppError::invalid(fmt::format("the release archive holds an unsafe name `{}`", name)));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ::zip_file_get_external_attributes(zip, index, 0, &system, &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755,
        // a regular file its owner may run. For other systems, or when the attributes cannot be
        // read, the mode is 0 and the file is unpacked as plain data.
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        if (system == ZIP_OPSYS_UNIX && S_ISLNK(mode)) {
            return fail(AppError::invalid(fmt::format("the release archive holds a symbolic link `{}`", name)));
        }
        const fs::path relative(name.ends_with('/') ? name.substr(0, name.size() - 1) : name);
        if (name.ends_with('/')) {
            // Folder entries only create the folder; their recorded mode is not used.
            if (auto made = make_folders(into, relative); !made) return made;
            continue;
        }
        if (relative.has_parent_path()) {
            // An archive may list a file without listing its folders, so the parents are made
            // here.
            if (auto made = make_folders(into, relative.parent_path()); !made) return made;
        }
        const fs::path target = into / relative;
        // Of the recorded mode only the owner's execute bit counts; set-user-id and write bits for
        // others are not carried over.
        const mode_t file_mode = (mode & S_IXUSR) ? kProgramFile : kDataFile;
        // O_EXCL also catches a file name listed twice: the second open fails and the whole
        // unpacking with it.
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (out.get() < 0) return fail(io_failure("create", target, errno));
        zip_file_t* entry = ::zip_fopen_index(zip, index, 0);
        if (!entry) return fail(AppError::invalid(fmt::format("the release archive's `{}` cannot be read", name)));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> open_entry(entry, ::zip_fclose);
        while (true) {
            const zip_int64_t n = ::zip_fread(entry, piece.data(), piece.size());
            if (n < 0) return fail(AppError::invalid(fmt::format("the release archive's `{}` is damaged", name)));
            if (n == 0) break;
            unpacked += static_cast<std::uint64_t>(n);
            // Checked before the piece is written, and against real output rather than the sizes
            // the archive declares. Exactly 4 GiB still passes.
            if (unpacked > kUnpackedLimit) {
                return fail(AppError::invalid(fmt::format("the release archive unpacks to more than {} bytes", kUnpackedLimit)));
            }
            if (!write_all(out.get(), std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
                return fail(io_failure("write", target, errno));
            }
        }
        // Flushed file by file, so a write error the kernel reports late stops the install before
        // the folders are exchanged.
        if (::fsync(out.get()) != 0) return fail(io_failure("flush", target, errno));
    }
    return {};
}

// The kernel lists the arguments with a NUL after each: "app\0\0-v\0" gives "app", "" and "-v", so
// empty arguments survive. If the file cannot be read the list is empty, and `exec_program` falls
// back to the program's path.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.emplace_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

std::optional<fs::path> failure_record_path() {
    auto profile = platform::profile_dir();
    if (!profile) return std::nullopt;
    return *profile / ".kestrune" / kInstallFailureFile;
}

// Written beside the user's other files through a temporary file and a rename, so the next start
// reads either nothing or the whole text.
void record_install_failure(const std::string& text) {
    // Recording is best effort: without a profile folder, or when a step below fails, the function
    // returns quietly and the caller carries on.
    auto path = failure_record_path();
    if (!path) return;
    const fs::path temporary = path->string() + ".tmp";
    ::unlink(temporary.c_str());
    // The unlink above clears a temporary file left by an interrupted run, which O_EXCL would
    // otherwise trip over each time.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (out.get() < 0) return;
    // The rename comes only after a full write and flush; a failed write leaves any earlier record
    // as it was.
    if (write_all(out.get(), text) && ::fsync(out.get()) == 0) ::rename(temporary.c_str(), path->c_str());
}

// This process's environment with the leftover folder named in it, for the program started next.
// Built anew rather than set, since the local API's threads may still read the environment.
std::vector<std::string> environment_naming(const fs::path& leftover) {
    // The "=" belongs to the prefix, so a setting whose name merely begins the same way is kept.
    const std::string prefix = std::string(kLeftoverSetting) + "=";
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Drops the value inherited from an earlier install, so the next program finds exactly one
        // folder named.
        if (!std::string_view(*entry).starts_with(prefix)) out.emplace_back(*entry);
    }
    out.push_back(prefix + leftover.string());
    return out;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    // execve takes pointers to non-const char but does not write through them. The pointers are
    // valid only while `texts` is alive and unchanged.
    for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    // execve finds the end of the list by this null pointer.
    out.push_back(nullptr);
    return out;
}

// Replaces this process with `program`; returns only when that failed, with errno set.
void exec_program(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // The texts must outlive the pointers into them.
    const std::vector<std::string> program_only{program.string()};
    auto argv = pointers_to(args.empty() ? program_only : args);
    auto envp = pointers_to(env);
    ::execve(program.c_str(), argv.data(), envp.data());
}

[[noreturn]] void start_program(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    exec_program(program, args, env);
    const int error = errno;
    // Replaces any reason `swap_and_start` has just recorded, as both go to the same file.
    record_install_failure(fmt::format("the program {} could not be started: {}", program.string(), errno_text(error)));
    // Ends at once, running no destructors or exit handlers.
    std::_Exit(1);
}

}  // namespace

// The folder holding the running program counts as the installation, and `swap_and_start`
// exchanges all of it.
Result<Installation> current_installation() {
    auto exe = platform::current_exe();
    if (!exe) return fail(std::move(exe.error()));
    return Installation{exe->parent_path(), exe->filename().string()};
}

// The address, key and signature are checked before anything is created or requested, so a
// malformed one costs no download. From mkdtemp on, every failure must go through `discard`, or
// the private folder stays behind.
Result<PreparedRelease> prepare_release(const ReleaseUpdate& update, const ReleaseFeed& feed, std::string_view pubkey_text,
                                        const Installation& installation, const DownloadProgress& progress,
                                        std::stop_token stop) {
    // Only what the verified manifest allowed is fetched, and only what the built-in key signed is
    // unpacked.
    if (auto allowed = check_platform_url(update.download_url, update.channel, feed); !allowed) {
        return fail(AppError::forbidden(fmt::format("download refused: {}", allowed.error().display(feed))));
    }
    auto key_text = decode_base64_text("pubkey", pubkey_text);
    if (!key_text) return fail(AppError::internal(fmt::format("updater pubkey unusable: {}", key_text.error().to_string())));
    auto key = parse_minisign_public_key(*key_text);
    if (!key) return fail(AppError::internal(fmt::format("updater pubkey unusable: {}", key.error().to_string())));
    auto signature_text = decode_base64_text("signature", update.signature);
    if (!signature_text) return fail(AppError::invalid(fmt::format("release signature rejected: {}", signature_text.error().to_string())));
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature) return fail(AppError::invalid(fmt::format("release signature rejected: {}", signature.error().to_string())));

    // The private folder sits beside the installation because a rename cannot cross file systems.
    // For /opt/app the pattern is /opt/.app.update-XXXXXX; mkdtemp writes the final name into the
    // string and creates the folder for this user alone.
    std::string pattern = (installation.folder.parent_path() / (staging_prefix(installation) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(io_failure("create folder", pattern, errno));
    // The new files go one level down, in a folder named like the installation, so the archive can
    // lie beside them without becoming part of them.
    PreparedRelease prepared{pattern, fs::path(pattern) / installation.folder.filename(), installation};
    const auto discard = [&](AppError error) {
        discard_prepared_release(prepared);
        return fail(std::move(error));
    };

    const fs::path archive = prepared.staging / kArchiveName;
    auto digest = download_archive(update, feed, archive, progress, std::move(stop));
    if (!digest) return discard(std::move(digest.error()));
    // Must come before `unpack_archive`: until the signature matches the digest, no zip code reads
    // the downloaded bytes.
    if (auto verified = verify_minisign(*key, *signature, *digest); !verified) {
        return discard(AppError::invalid(fmt::format("release signature rejected: {}", verified.error().to_string())));
    }
    if (auto unpacked = unpack_archive(archive, prepared.unpacked); !unpacked) return discard(std::move(unpacked.error()));
    struct stat st {};
    const fs::path program = prepared.unpacked / installation.program_name;
    // The program must be at the top level of the archive, under the name it runs by now, as a
    // regular file its owner may execute. Without this check the exchange could put a folder in
    // place that cannot start.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        return discard(AppError::invalid(fmt::format("the release archive has no program `{}`", installation.program_name)));
    }
    ::unlink(archive.c_str());
    // On success the private folder is kept, and the caller takes over its removal.
    return prepared;
}

// Removes the archive and the unpacked files together. Errors are ignored, and a folder that is
// already gone is no error.
void discard_prepared_release(const PreparedRelease& prepared) {
    std::error_code ignored;
    fs::remove_all(prepared.staging, ignored);
}

// Each path ends in a new program or in `_Exit`, so the caller must have finished its own work
// first. The descriptors are only marked to close on exec: they keep working here if the exec
// fails.
[[noreturn]] void swap_and_start(const PreparedRelease& prepared) {
    // Nothing this process opened may pass to the program that replaces it (the API's socket, the
    // single-instance lock).
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    const auto args = own_arguments();
    // The program that starts next removes the private folder (with the old installation, or the
    // new one that could not take its place).
    const auto env = environment_naming(prepared.staging);
    // The same path names the old program before the exchange and the new one after it, so both
    // the start and the way back use it.
    const fs::path program = prepared.installation.folder / prepared.installation.program_name;
    // RENAME_EXCHANGE trades the two folders in one step, so the installation's path exists at
    // every moment. Afterwards the old installation lies at `prepared.unpacked`, ready to be put
    // back.
    if (::renameat2(AT_FDCWD, prepared.unpacked.c_str(), AT_FDCWD, prepared.installation.folder.c_str(), RENAME_EXCHANGE) != 0) {
        record_install_failure(fmt::format("the new installation could not take the place of {}: {}",
                                           prepared.installation.folder.string(), errno_text(errno)));
        // Nothing has moved yet, so this restarts the old program, which then removes the unpacked
        // release.
        start_program(program, args, env);
    }
    exec_program(program, args, env);
    // The new program cannot start: the old installation goes back in place and runs again.
    const int error = errno;
    ::renameat2(AT_FDCWD, prepared.unpacked.c_str(), AT_FDCWD, prepared.installation.folder.c_str(), RENAME_EXCHANGE);
    // Uses the errno saved before the second exchange, which may have overwritten it. The
    // restarted program reads this text through `take_previous_install_failure`.
    record_install_failure(fmt::format("the new program could not be started: {}", errno_text(error)));
    start_program(program, args, env);
}

void remove_leftover_staging(const Installation& installation) {
    auto leftover = core::env_text(kLeftoverSetting);
    if (!leftover) return;
    // Only a private folder of this installation's updates, never whatever the setting names.
    const fs::path folder(*leftover);
    // For /opt/app, "/opt/.app.update-a1B2c3" is accepted; "/home/x" fails on the parent and
    // "/opt/data" on the prefix. The deletion is recursive, so both tests must hold.
    if (folder.parent_path() != installation.folder.parent_path() ||
        !folder.filename().string().starts_with(staging_prefix(installation))) {
        return;
    }
    std::error_code ignored;
    // A folder that cannot be removed completely does not hold up the start.
    fs::remove_all(folder, ignored);
}

// Reading also deletes the record, so a failure is reported once; a caller that drops the text
// cannot get it again.
std::optional<std::string> take_previous_install_failure() {
    auto path = failure_record_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::error_code ignored;
    fs::remove(*path, ignored);
    return text;
}

}  // namespace kestrune::updater
