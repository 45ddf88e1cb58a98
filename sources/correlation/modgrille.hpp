// Record modgrille of the correlation program.
#pragma once

struct modgrille {
};
