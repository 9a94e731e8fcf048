// Test support: runs a step with the process's file-size limit lowered, so that writes beyond it
// fail with EFBIG as a full disk would fail them (SIGXFSZ is ignored meanwhile).
#pragma once

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace kestrune::testing {

template <typename Body>
void with_file_size_limit(rlim_t bytes, Body body) {
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace kestrune::testing
