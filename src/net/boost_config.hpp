// Private to src/net: included by every src/net unit that includes Asio or Beast, before any
// Boost header.
//
// Asio and Beast are compiled separately: their non-template code is built once, in
// asio_sources.cpp and beast_sources.cpp, instead of inline in every unit that includes them.
// The definitions must be the same in every unit of the program that includes Asio or Beast;
// today only src/net does. (Measured: each Beast unit of the server costs 1-4 CPU-s and up to
// 80 MB less this way; header-only, two of them went over 600 MB.)
#pragma once

#ifndef BOOST_ASIO_SEPARATE_COMPILATION
#define BOOST_ASIO_SEPARATE_COMPILATION
#endif
#ifndef BOOST_BEAST_SEPARATE_COMPILATION
#define BOOST_BEAST_SEPARATE_COMPILATION
#endif
