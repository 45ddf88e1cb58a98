// Record modresultats of the correlation program.
#pragma once

struct modresultats {
};
