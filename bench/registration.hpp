// Benchmarks whose list is known only at run time (one per redaction rule, one per embedded asset)
// register from a function that the program's main calls once every static object exists, before
// it reads the command line:
//     const kestrune::bench::LateRegistration kRules(register_rule_benchmarks);
#pragma once

namespace kestrune::bench {

struct LateRegistration {
    explicit LateRegistration(void (*registers)());
};

// Runs every function handed to a LateRegistration, once.
void run_late_registrations();

}  // namespace kestrune::bench
