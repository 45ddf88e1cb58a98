// The flagging program's conversion of an option value to a real number.
#pragma once

#include <string_view>

namespace keldmark {

// Reads a number written as optional blanks, optional sign, digits, and optionally "." and fraction digits,
// from the first 80 characters of text (blank-padded when shorter). Integer parts and fraction digits go
// through cvtsi, which throws io_failure for anything it cannot take; a sign after the "." or a blank
// between the number and its "." throws io_failure("not a number: '<text>'").
float char2real(std::string_view text);

}  // namespace keldmark
