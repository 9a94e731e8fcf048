// Test support: makes folder and file permission bits bind the calling thread even when the tests
// run as root, as they do in CI. Root passes every read, list and write check through two
// capabilities (DAC override and DAC read-search); while a `PermissionsBind` lives, the calling
// thread runs without them in its effective set, so a mode-000 folder refuses it as it refuses a
// developer. Capabilities are per thread on Linux: other threads keep theirs, threads the code
// under test starts meanwhile inherit the reduced set, and the destructor raises them again from
// the permitted set, which is never touched. A process without those capabilities changes nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kestrune::testing {

class PermissionsBind {
public:
    PermissionsBind() {
        if (!read(saved_)) return;
        read_ = true;
        if ((saved_[0].effective & kBypassBits) == 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~kBypassBits;
        lowered_ = write(reduced);
    }
    ~PermissionsBind() {
        if (lowered_) write(saved_);
    }
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;

    // Whether permission bits now bind this thread (always true for an unprivileged process).
    bool binding() const { return lowered_ || (read_ && (saved_[0].effective & kBypassBits) == 0); }

private:
    static constexpr std::uint32_t kBypassBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

    static bool read(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool write(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct saved_[2] = {};
    bool read_ = false;
    bool lowered_ = false;
};

}  // namespace kestrune::testing
