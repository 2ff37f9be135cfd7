#pragma once
// A failed check of the map package code, logged like HV_CHECK but with an expression text
// of its own (for checks whose C++ form differs from the text that is logged).
#include <boost/assert.hpp>
#include <boost/current_function.hpp>

#define HV_CHECK_TEXT(expr, text)                                                                  \
    ((expr) ? (void)0 : ::boost::assertion_failed(text, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))
