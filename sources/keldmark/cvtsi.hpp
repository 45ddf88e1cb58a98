// Text to 32-bit integer, the conversion behind the flagging program's option values.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldmark {

// Accepts optional blanks, an optional sign, digits and trailing blanks; a sign without digits counts 0.
// Anything else, or a value outside the 32-bit range, throws io_failure("not an integer: '<text>'"),
// the text shown without its trailing blanks.
int32_t cvtsi(std::string_view text);

}  // namespace keldmark
