#pragma once
// Failed checks are logged to the logger "assertion" and processing goes on. HV_CHECK is the
// program's own check; it is evaluated in every build, NDEBUG or not.
#include <boost/assert.hpp>
#include <boost/current_function.hpp>

#define HV_CHECK(expr)                                                                             \
    ((expr) ? (void)0                                                                              \
            : ::boost::assertion_failed(#expr, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))
