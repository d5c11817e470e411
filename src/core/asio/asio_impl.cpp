// Boost.Asio's own definitions, compiled once for the whole program
// (BOOST_ASIO_SEPARATE_COMPILATION keeps every other unit to the declarations).
#include <boost/asio/impl/src.hpp>
