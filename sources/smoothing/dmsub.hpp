// Packed symmetric positive semi-definite factorisation with diagonal pivoting, and its solve.
#pragma once

#include <cstdint>

#include "table.hpp"

// Packed storage: the upper triangle column after column, element (i, j), i <= j, at entry j(j-1)/2 + i
// of a 1-based table of n(n+1)/2 doubles.

// Factorises a in place with symmetric interchanges and a rank test against |a(i,i)*eps|.
// irank: n full rank (prints its line of three numbers), 1..n-1 rank found (the table then holds
// T1, X = T1^-1 T2 and the factor of I + X'X), 0 no positive diagonal element (a unchanged),
// -1 n < 1, -2 a second failed pivot (prints its line). trac (n entries) receives the interchanges.
void dmfss(table1<double>& a, int32_t n, float eps, int32_t& irank, table1<double>& trac);

// Solves with the factorisation of dmfss; rhs (n entries) is replaced by the solution, of minimal
// length when the rank is deficient. inc = 0: compatible system; otherwise least squares.
// ier: 0 ok, -1 n <= 0 or irank not in 1..n, 1 a trac entry below 1 or a zero diagonal element.
void dmlss(const table1<double>& a, int32_t n, int32_t irank, const table1<double>& trac, int32_t inc,
           table1<double>& rhs, int32_t& ier);
