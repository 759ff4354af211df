// The matrix readers' entry points: the table readers' drivers with a sink
// that keeps rows of one width in one block.
#include "csvio/MatrixReader.h"

#include <exception>

#include "read/Drivers.h"
#include "read/ReadEngine.h"
#include "read/ReadPlan.h"

namespace csvio {

namespace {

using namespace detail;

// A matrix cannot shift the cells of a row left: a bad cell under Skip holds
// NaN, as under BadCell::NaN, and is reported the same.
ReadContext matrixContextOf(const ReadOptions& options) {
    ReadContext context = contextOf(options);
    if (context.dialect.badCell == BadCell::Skip) {
        context.dialect.badCell = BadCell::NaN;
    }
    return context;
}

}  // namespace

Matrix readMatrix(const std::string& path, const ReadOptions& options) {
    ReadContext context = matrixContextOf(options);
    context.wantsWidth = true;
    MatrixSink sink(&options.onBadCell, options.columns.size(), 0);
    readFile(path, context, sink);
    return sink.take();
}

Matrix readMatrix(std::istream& in, const ReadOptions& options) {
    MatrixSink sink(&options.onBadCell, options.columns.size(), 0);
    readStream(in, matrixContextOf(options), sink);
    return sink.take();
}

Matrix parseMatrix(std::string_view text, const ReadOptions& options) {
    const ReadPlan plan = planTextRead(text, matrixContextOf(options), true);
    MatrixSink sink(&options.onBadCell, plan.width, plan.widthLine);
    readText(text, plan.context, sink);
    return sink.take();
}

}  // namespace csvio
