#pragma once
// Numbers in one block: a matrix of doubles, row-major, as read by
// readMatrix (MatrixReader.h).

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ReadOptions.h"

namespace csvio {

/// Frees the values of a matrix, which are allocated with std::malloc.
struct FreeValues {
    void operator()(double* values) const noexcept { std::free(values); }
};

/// A rows x cols block of doubles in one allocation of exactly their size,
/// row-major: the value of row r, column c is data()[r * cols() + c], as in
/// numpy's default order. A numeric library takes it without a copy:
///
///     Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
///         m(matrix.data(), matrix.rows(), matrix.cols());
///
/// Movable (a pointer and a few sizes), not copyable. release() hands the
/// block itself over.
class Matrix {
public:
    using Values = std::unique_ptr<double[], FreeValues>;

    /// One row: a view into the matrix, valid while the matrix lives and
    /// keeps its values.
    class RowView {
    public:
        RowView(const double* values, std::size_t size) : values_(values), size_(size) {}
        std::size_t size() const { return size_; }
        double operator[](std::size_t column) const { return values_[column]; }
        const double* begin() const { return values_; }
        const double* end() const { return values_ + size_; }
        const double* data() const { return values_; }

    private:
        const double* values_;
        std::size_t size_;
    };

    Matrix() = default;
    /// Takes `values`, which holds rows * cols doubles (nullptr when none).
    Matrix(std::size_t rows, std::size_t cols, Values values, std::vector<std::string> header = {},
           CellCounts badCells = {})
        : rows_(rows),
          cols_(cols),
          values_(std::move(values)),
          header_(std::move(header)),
          badCells_(badCells) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    /// rows() * cols().
    std::size_t size() const { return rows_ * cols_; }
    bool empty() const { return size() == 0; }

    /// The values, row after row; nullptr when there are none.
    double* data() { return values_.get(); }
    const double* data() const { return values_.get(); }

    double& operator()(std::size_t row, std::size_t column) {
        return values_[row * cols_ + column];
    }
    double operator()(std::size_t row, std::size_t column) const {
        return values_[row * cols_ + column];
    }
    RowView row(std::size_t row) const { return {values_.get() + row * cols_, cols_}; }

    /// The header's names, as selected; empty without ReadOptions::header.
    const std::vector<std::string>& header() const { return header_; }
    /// The cells reported while reading, by reason, whether `onBadCell` was
    /// set or not.
    const CellCounts& badCells() const { return badCells_; }

    /// Hands the values over without a copy (free them with std::free, or let
    /// the returned pointer do it); the matrix is then empty, 0 x 0.
    Values release() {
        rows_ = cols_ = 0;
        return std::move(values_);
    }

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    Values values_;
    std::vector<std::string> header_;
    CellCounts badCells_;
};

}  // namespace csvio
