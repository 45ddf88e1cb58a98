// Record modcorr of the correlation program.
#pragma once

struct modcorr {
};
