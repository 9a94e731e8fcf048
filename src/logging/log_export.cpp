#include "logging/log_export.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "logging/file_writer.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "platform/fs.hpp"
#include "platform/host.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "0.0.0"
#endif

namespace kestrune::logging {
namespace {

using Clock = std::chrono::system_clock;

struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }
std::string archive_text(zip_t* archive) { return zip_text(zip_get_error(archive)); }

// Errors of the export are failures of the user's environment (folder, files, disk), not bugs.
AppError export_error(std::string text) { return AppError::unavailable(std::move(text)); }

std::int64_t unix_seconds(Clock::time_point when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

// ZIP entry times are a bare date and clock with no zone, and libzip fills them from the local
// zone. The entries are to read the UTC clock of the export, so hand libzip the instant whose
// local clock reads what UTC's does now.
std::time_t local_instant_showing_utc(Clock::time_point when) {
    const std::time_t instant = Clock::to_time_t(when);
    std::tm utc{};
    if (::gmtime_r(&instant, &utc) == nullptr) return instant;
    utc.tm_isdst = -1;
    const std::time_t shifted = std::mktime(&utc);
    return shifted == static_cast<std::time_t>(-1) ? instant : shifted;
}

std::string system_info_json(const std::filesystem::path& log_dir, Clock::time_point now) {
    util::json::Writer out(util::json::Style::Pretty);
    out.begin_object()
        .member("app_version", KESTRUNE_VERSION)
        .member("arch", platform::kHostArch)
        .member("log_dir", log_dir.string())
        .member("os", platform::kHostOs)
        .member("timestamp", unix_seconds(now))
        .end_object();
    return out.take();
}

bool is_log_file_name(std::string_view name) {
    return name.starts_with(kLogFilePrefix) && util::text::is_valid_utf8(name);
}

// One log file streamed into the archive while libzip compresses it: an open descriptor and the
// length the file had when it was listed. libzip reads it during `zip_close`; a read failure is
// kept here so that the export can name the file.
class LogFileSource {
public:
    LogFileSource(std::string name, int fd, std::uint64_t length) : name_(std::move(name)), fd_(fd), length_(length) {
        zip_error_init(&error_);
    }
    ~LogFileSource() {
        zip_error_fini(&error_);
        ::close(fd_);
    }
    LogFileSource(const LogFileSource&) = delete;
    LogFileSource& operator=(const LogFileSource&) = delete;

    const std::string& name() const { return name_; }
    // errno of a failed read, or none.
    std::optional<int> read_failure() const { return read_failure_; }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<LogFileSource*>(self)->answer(data, length, command);
    }

private:
    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: offset_ = 0; return 0;
            case ZIP_SOURCE_READ: return read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = length_;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            // The archive owns nothing of ours: the builder frees this object after `zip_close`.
            case ZIP_SOURCE_FREE: return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    zip_int64_t read(char* data, zip_uint64_t wanted) {
        const std::uint64_t left = length_ - offset_;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
        if (size == 0) return 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(errno);
            // The size was promised to the archive; a file cut short since it was listed cannot keep it.
            if (got == 0) return fail(ENODATA);
            offset_ += static_cast<std::uint64_t>(got);
            return got;
        }
    }

    zip_int64_t fail(int err) {
        read_failure_ = err;
        zip_error_set(&error_, ZIP_ER_READ, err);
        return -1;
    }

    std::string name_;
    int fd_;
    std::uint64_t length_;
    std::uint64_t offset_ = 0;
    zip_error_t error_;
    std::optional<int> read_failure_;
};

// Closes a listing on every path out of the build.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class ArchiveBuilder {
public:
    static Result<ArchiveBuilder> start() {
        zip_error_t error;
        zip_error_init(&error);
        SourcePtr output(zip_source_buffer_create(nullptr, 0, 0, &error));
        if (!output) return fail(zip_failure("zip create: ", &error));
        // One reference for the archive, which drops it when closed; ours keeps the bytes readable.
        zip_source_keep(output.get());
        ArchivePtr archive(zip_open_from_source(output.get(), ZIP_TRUNCATE, &error));
        if (!archive) {
            zip_source_free(output.get());
            return fail(zip_failure("zip create: ", &error));
        }
        zip_error_fini(&error);
        return ArchiveBuilder(std::move(output), std::move(archive));
    }

    // Adds the log file `name` of the folder `dir_fd`; a file that is no longer a regular file is
    // left out, as one that was never one.
    Result<void> add_log_file(int dir_fd, const std::string& name, Clock::time_point now) {
        const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return fail(export_error(fmt::format("open {}: {}", name, std::strerror(errno))));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(export_error(fmt::format("read {}: {}", name, std::strerror(err))));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return {};
        }
        log_files_.push_back(std::make_unique<LogFileSource>(name, fd, static_cast<std::uint64_t>(st.st_size)));
        zip_error_t error;
        zip_error_init(&error);
        SourcePtr source(zip_source_function_create(&LogFileSource::callback, log_files_.back().get(), &error));
        const std::string failure = fmt::format("zip start {}: ", name);
        if (!source) return fail(zip_failure(failure, &error));
        zip_error_fini(&error);
        return add_entry(name, std::move(source), now, failure);
    }

    Result<void> add_system_info(std::string json, Clock::time_point now) {
        system_info_ = std::move(json);
        zip_error_t error;
        zip_error_init(&error);
        SourcePtr source(zip_source_buffer_create(system_info_.data(), system_info_.size(), 0, &error));
        constexpr std::string_view kFailure = "zip start system_info: ";
        if (!source) return fail(zip_failure(kFailure, &error));
        zip_error_fini(&error);
        return add_entry(std::string(kSystemInfoEntry), std::move(source), now, kFailure);
    }

    // Compresses everything and answers the archive's bytes.
    Result<std::string> finish() {
        if (zip_close(archive_.get()) != 0) {
            for (const auto& file : log_files_) {
                if (auto err = file->read_failure()) {
                    return fail(export_error(fmt::format("read {}: {}", file->name(), std::strerror(*err))));
                }
            }
            return fail(export_error(fmt::format("zip finish: {}", archive_text(archive_.get()))));
        }
        (void)archive_.release();  // closed and freed by zip_close
        log_files_.clear();
        return read_output();
    }

private:
    ArchiveBuilder(SourcePtr output, ArchivePtr archive) : output_(std::move(output)), archive_(std::move(archive)) {}

    // `failure` names the step ("zip start <file>: "); libzip's words follow it.
    static AppError zip_failure(std::string_view failure, zip_error_t* error) {
        std::string text = std::string(failure) + zip_text(error);
        zip_error_fini(error);
        return export_error(std::move(text));
    }

    Result<void> add_entry(const std::string& name, SourcePtr source, Clock::time_point now, std::string_view failure) {
        auto* archive = archive_.get();
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return fail(export_error(std::string(failure) + archive_text(archive)));
        (void)source.release();  // the archive owns it now
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(archive, entry, local_instant_showing_utc(now), 0) != 0) {
            return fail(export_error(std::string(failure) + archive_text(archive)));
        }
        return {};
    }

    Result<std::string> read_output() {
        auto* output = output_.get();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(output, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(output) != 0) {
            return fail(export_error(fmt::format("zip finish: {}", zip_text(zip_source_error(output)))));
        }
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        std::size_t used = 0;
        while (used < bytes.size()) {
            const zip_int64_t got = zip_source_read(output, bytes.data() + used, bytes.size() - used);
            if (got <= 0) break;
            used += static_cast<std::size_t>(got);
        }
        zip_source_close(output);
        if (used != bytes.size()) {
            return fail(export_error(fmt::format("zip finish: {}", zip_text(zip_source_error(output)))));
        }
        return bytes;
    }

    // Declared first so that they outlive the archive, which may still call into them on discard.
    std::vector<std::unique_ptr<LogFileSource>> log_files_;
    std::string system_info_;
    SourcePtr output_;
    ArchivePtr archive_;
};

}  // namespace

Result<std::string> build_diagnostic_archive() {
    auto folder = resolve_log_dir();
    if (!folder) return fail(export_error("could not resolve log directory"));
    return build_diagnostic_archive(*folder, Clock::now());
}

Result<std::string> build_diagnostic_archive(const std::filesystem::path& log_dir, Clock::time_point now) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(log_dir.c_str()));
    if (!listing) return fail(export_error(fmt::format("read log dir: {}", std::strerror(errno))));
    auto builder = ArchiveBuilder::start();
    if (!builder) return fail(std::move(builder.error()));

    const int dir_fd = ::dirfd(listing.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(export_error(fmt::format("read log dir: {}", std::strerror(errno))));
            break;
        }
        const std::string name = entry->d_name;
        if (!is_log_file_name(name)) continue;
        // Judged as listed, without following links: a link named like a log file is not packed.
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (auto added = builder->add_log_file(dir_fd, name, now); !added) return fail(std::move(added.error()));
    }
    if (auto added = builder->add_system_info(system_info_json(log_dir, now), now); !added) {
        return fail(std::move(added.error()));
    }
    return builder->finish();
}

std::string suggested_archive_name(Clock::time_point now) {
    return fmt::format("kestrune-logs-{}.zip", unix_seconds(now));
}

Result<void> save_diagnostic_archive(const std::filesystem::path& target, std::string_view archive) {
    if (auto written = platform::write_file_atomic(target, archive, platform::kSecretFileMode); !written) {
        return fail(export_error(fmt::format("write zip: {}", written.error().payload_text())));
    }
    info(kExportTarget, "diagnostic logs exported", {{"path", target.string()}, {"bytes", archive.size()}});
    return {};
}

}  // namespace kestrune::logging
