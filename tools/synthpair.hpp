// Synthetic particle-image pairs with a known displacement field.
#pragma once
