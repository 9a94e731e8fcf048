// Test access to libgit2 objects of a repository made with the command line.
#pragma once

#include <git2.h>

#include <stdexcept>
#include <string>

#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs::testing {

// Opens a repository for a test and hands out its commits as owning handles, turning failures into
// exceptions; libgit2 commits belong to their repository, so this object has to outlive what it
// returns.
class OpenedRepo {
public:
    explicit OpenedRepo(const std::filesystem::path& dir) {
        auto opened = git::open_exact(dir);
        if (!opened) throw std::runtime_error("cannot open " + dir.string() + ": " + opened.error().payload_text());
        repo_ = std::move(*opened);
    }
    git_repository* get() const { return repo_.get(); }

    git::Commit commit(const std::string& hex) const {
        git_oid oid;
        git::to_oid(*CommitId::parse(hex), &oid);
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo_.get(), &oid) != 0) throw std::runtime_error("no commit " + hex);
        // The wrapper takes over the handle from the lookup, so callers free nothing by hand.
        return git::Commit(raw);
    }

private:
    git::Repository repo_;
};

}  // namespace kestrune::services::vcs::testing
