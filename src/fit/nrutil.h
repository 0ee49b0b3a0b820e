#pragma once
// The small numerical utility layer under the Levenberg-Marquardt solver: a column-major float matrix,
// the error report `nrerror` and the size assertions.
//
// Matrices are stored column by column (as the solver walks derivative columns); element (r, c) is
// 0-based. MatrixView names a top-left block of a matrix so that routines can work on the fitted block
// of a larger array without copying.
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;

struct MatrixView {
    float* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t ld = 0;  // distance between the starts of two columns
    float& operator()(std::size_t r, std::size_t c) const { return data[c * ld + r]; }
};

class Matrix {
  public:
    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols, float value = 0.0f)
        : rows_(rows), cols_(cols), data_(rows * cols, value) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    float& operator()(std::size_t r, std::size_t c) { return data_[c * rows_ + r]; }
    float operator()(std::size_t r, std::size_t c) const { return data_[c * rows_ + r]; }
    float* column(std::size_t c) { return data_.data() + c * rows_; }
    const float* column(std::size_t c) const { return data_.data() + c * rows_; }
    // The rows x cols block in the top-left corner; the whole matrix by default.
    MatrixView view() { return MatrixView{data_.data(), rows_, cols_, rows_}; }
    MatrixView block(std::size_t rows, std::size_t cols) {
        return MatrixView{data_.data(), rows, cols, rows_};
    }
    void fill(float value) { data_.assign(data_.size(), value); }

  private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<float> data_;
};

// Numerical error report. Prints " nrerror: " and the message on the console. With tracer level 1 or
// more it then logs "LM error: " + message (Error, code 1100), writes the same return status and stops
// the program (Stop with code 1100, "program terminated by nrerror"). At level 0 it returns and the
// caller carries on.
void nrerror(Reporter& reporter, std::string_view message);

// Size assertions: all sizes must agree. On a mismatch the console gets
// " nrerror: an assert_eq failed with this tag:" + tag and the program stops with
// "program terminated by assert_eq2" / "assert_eq3" / "assert_eq4" / "assert_eqn" (nothing logged).
// They return the common size.
std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::string_view tag);
std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::size_t n3,
                      std::string_view tag);
std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                      std::string_view tag);
std::size_t assert_eqn(Reporter& reporter, std::initializer_list<std::size_t> sizes, std::string_view tag);

}  // namespace kesh
