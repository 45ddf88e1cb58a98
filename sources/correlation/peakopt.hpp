// Record peakopt of the correlation program.
#pragma once

struct peakopt {
};
