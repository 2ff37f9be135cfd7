#pragma once
// A failed check of the map package code, logged like HV_CHECK but with an expression text
// of its own (for checks whose C++ form differs from the text that is logged).
#include <boost/assert.hpp>
#include <boost/current_function.hpp>

#define HV_CHECK_TEXT(expr, text)                                                                  \
    ((expr) ? (void)0 : ::boost::assertion_failed(text, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))

// The same with a message of its own besides the expression text.
#define HV_CHECK_TEXT_MSG(expr, text, message)                                                     \
    ((expr) ? (void)0                                                                              \
            : ::boost::assertion_failed_msg(text, message, BOOST_CURRENT_FUNCTION, __FILE__,       \
                                            __LINE__))
