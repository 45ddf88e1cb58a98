// Record modimage of the correlation program.
#pragma once

struct modimage {
};
