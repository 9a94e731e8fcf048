// Which table constraint refused a write, told apart by the database error's extended code.
//
// A constraint failure is often the caller's fault (a duplicate, an id that names nothing), but
// only the code that knows what the row means can say so in words: it asks here which constraint
// fired and answers an error of the matching kind instead of the database's own text.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {

enum class ConstraintFailure {
    None,        // not a constraint failure (or not a database error at all)
    Unique,      // a UNIQUE or PRIMARY KEY constraint: the row is already there
    ForeignKey,  // a FOREIGN KEY constraint: a referenced row is missing
    Other,       // CHECK, NOT NULL and the rest
};

ConstraintFailure constraint_failure(const AppError& error);

}  // namespace kestrune::db
