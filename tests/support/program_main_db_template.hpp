// End-to-end test support: the main database as the program leaves it after its first start,
// laid into a new home that asks for it, so that the home's first start costs what a later one
// does (the migrations take about half of a first start's CPU time, some 0.1 CPU-s).
//
// The template is made by the real program itself (a start in a scratch home, stopped once booted)
// and kept in test-cache/ beside the program, named by its size and modification time: a relinked
// program, whose migrations may have changed, makes its own. CTest's processes share it, the first
// making it under a lock while the others wait. When it cannot be made or laid, the home starts
// fresh, as it would without it.
#pragma once

namespace kestrune::testing {

class ProgramHome;

// Before `home`'s first start, when it asked for the migrated database and holds none of its own.
void lay_migrated_main_db(ProgramHome& home);

}  // namespace kestrune::testing
