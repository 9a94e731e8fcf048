// A named SQLite savepoint held by an RAII guard.
//
// `Savepoint::begin` issues "SAVEPOINT <name>"; `release` commits it ("RELEASE <name>");
// `rollback` undoes its work ("ROLLBACK TO <name>" then "RELEASE <name>"). A guard destroyed
// before either rolls back and releases, logging a failure at WARN (target "kestrune_lib::db").
// Names are constant identifiers ([A-Za-z_][A-Za-z0-9_]*), checked before any SQL is formed.
// The guard borrows the connection: it must not outlive it, and is used on the connection's thread.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db {

class Savepoint {
public:
    static Result<Savepoint> begin(Connection& connection, std::string_view name);

    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;
    ~Savepoint();

    // Keeps the work done since `begin`. The guard is finished either way.
    Result<void> release();
    // Undoes the work done since `begin` and ends the savepoint; on a failed ROLLBACK TO the RELEASE
    // is still attempted and the ROLLBACK TO error is returned.
    Result<void> rollback();

    const std::string& name() const { return name_; }

private:
    Savepoint(Connection* connection, std::string name) : connection_(connection), name_(std::move(name)) {}
    Connection* connection_;
    std::string name_;
};

// True when `name` may be used as a savepoint name.
bool is_savepoint_name(std::string_view name);

}  // namespace kestrune::db
