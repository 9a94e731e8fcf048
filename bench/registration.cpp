#include "registration.hpp"

#include <vector>

namespace kestrune::bench {

namespace {
// A function-local list, so that registrations from other files' static objects find it built.
std::vector<void (*)()>& pending() {
    static std::vector<void (*)()> list;
    return list;
}
}  // namespace

LateRegistration::LateRegistration(void (*registers)()) { pending().push_back(registers); }

void run_late_registrations() {
    for (auto registers : pending()) registers();
    pending().clear();
}

}  // namespace kestrune::bench
