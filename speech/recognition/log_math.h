#pragma once

#include <cstdint>

namespace pelutiko {

// The exponential and logarithm of LogAdd, in plain double arithmetic so that the batched
// search can evaluate them four at a time with exactly the same bits as one at a time.
// Both stay within 1 ulp of the C library on the ranges LogAdd uses them for.

// exp(x) for x in [-708, 0].
double LogAddExp(double x);
// log(y) for y in [1, 2].
double LogAddLog(double y);

// Tests only: makes LogAdd use the C library's exp and log instead (the batched search then
// follows it one value at a time), to compare scores with those the library gives.
void UseCLibraryForLogAdd(bool use);
bool UsingCLibraryForLogAdd();

}  // namespace pelutiko
