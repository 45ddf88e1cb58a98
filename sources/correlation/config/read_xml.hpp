// XML configuration reader: the run parameters of one correlation pass, through the cfgxml library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel1_state.hpp"

namespace qel1 {

// Reads the element of correlation pass `pass` (1: "qel1", any other: "qel2") from the XML file `file`
// when given (configfilename then takes its name), else from s.mek.configfilename, into s.mek,
// s.cdf, s.corr.corrmod and s.grid.new_default. The file is kept as the list "LIST1" of s.xml.
// A missing image or output name stops with "read_input"; errors in the file stop in the library.
void read_xml(qel1_state& s, int32_t pass, std::optional<std::string_view> file = std::nullopt);

}  // namespace qel1
