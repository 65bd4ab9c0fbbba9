// Reference results from numpy and torch through /usr/bin/python3: the program sees its inputs
// as float64 arrays `inputs[i]` and appends arrays to `outputs`, which come back flattened.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_PYTHON_REFERENCE_H
#define PELORA_DORN_X86_OPERATORS_TESTS_PYTHON_REFERENCE_H

#include <string>
#include <vector>

namespace yew_x86_test {

using Values = std::vector<double>;

// Fails the running test (and returns nothing) when the program does not run.
std::vector<Values> pythonReference(const std::string &program, const std::vector<Values> &inputs);

// A float as Python source, NaN and infinities included.
std::string pyFloat(double v);

}  // namespace yew_x86_test

#endif
