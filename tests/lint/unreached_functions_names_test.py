#!/usr/bin/env python3
"""The unreached-functions check's reading of demangled names: which functions are the program's
own, and which count as a type's special members (left out). A standard library function that
returns one of our types is not ours: the test build inlines the standard library's small
functions into one another, so such a function is often emitted only by the tests, and counted as
ours it would be reported as reached by no road.

usage: unreached_functions_names_test.py <scripts/unreached-functions>
"""
import importlib.machinery
import importlib.util
import sys

OWN = [
    # (demangled name, the program's own)
    ("kestrune::db::Connection::exec(std::basic_string_view<char, std::char_traits<char> >)", True),
    ("void kestrune::core::Channel<int>::send<int>(int&&)", True),
    ("kestrune::core::PoisonMutex<kestrune::sidecar::SidecarConfig>::Guard::operator->()", True),
    ("std::ostream& kestrune::operator<<(std::ostream&, kestrune::core::Error const&)", True),
    ("std::optional<int> kestrune::util::parse<int>(std::basic_string_view<char, std::char_traits<char> >)", True),
    ("kestrune::core::Sender<int>&& std::__pair_get<0ul>::__move_get<kestrune::core::Sender<int>, "
     "kestrune::core::Receiver<int> >(std::pair<kestrune::core::Sender<int>, kestrune::core::Receiver<int> >&&)", False),
    ("kestrune::api::Route* std::__addressof<kestrune::api::Route>(kestrune::api::Route&)", False),
    ("std::vector<int, std::allocator<int> >::size() const", False),
    ("kestrune::api::serve()::{lambda(int)#1}::operator()(int) const", False),
    ("kestrune::(anonymous namespace)::helper(int)", False),
]

SPECIAL = [
    ("kestrune::api::BodyCheck::BodyCheck(kestrune::api::BodyCheck&&)", True),
    ("kestrune::api::Extensions::~Extensions()", True),
    ("kestrune::api::BodyNeeded::operator=(kestrune::api::BodyNeeded&&)", True),
    ("kestrune::core::PoisonMutex<kestrune::sidecar::SidecarManager>::PoisonMutex(kestrune::sidecar::SidecarManager)", False),
    ("kestrune::db::Connection::exec(std::basic_string_view<char, std::char_traits<char> >)", False),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    loader = importlib.machinery.SourceFileLoader("unreached_functions", sys.argv[1])
    spec = importlib.util.spec_from_loader(loader.name, loader)
    check = importlib.util.module_from_spec(spec)
    loader.exec_module(check)
    failures = [f"own({name!r}) is {not want}, wanted {want}" for name, want in OWN if check.own(name) != want]
    failures += [f"special_member({name!r}) is {not want}, wanted {want}"
                 for name, want in SPECIAL if check.special_member(name) != want]
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("every name read as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
