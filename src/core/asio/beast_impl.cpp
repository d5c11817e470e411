// Boost.Beast's own definitions, compiled once for the whole program
// (BOOST_BEAST_SEPARATE_COMPILATION keeps every other unit to the declarations).
#include <boost/beast/src.hpp>
