#pragma once
// The procedures under "pelmanor.ml.": create, configure, list and drop node-classification pipelines of the
// process-wide catalog. Training, prediction and model management exist by name and always fail: this build
// trains nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/ml/pipeline_catalog.h"
#include "cypher/value/value.h"

namespace pelmanor {

// One result record: (column name, value) pairs in column order.
using MlRecord = std::vector<std::pair<std::string, Value>>;

// Runs the procedure named exactly `name` with the argument values of one call, in call order. Arguments are
// read in parameter order and the catalog is touched only once all of them were read, so a failure leaves
// the catalog unchanged.
// The columns of the records the procedure named exactly `name` returns, in order; nothing for the names
// that always fail and for names that are not procedures.
std::optional<std::vector<std::string>> ml_procedure_columns(std::string_view name);

MlResult<std::vector<MlRecord>> run_ml_procedure(std::string_view name, std::span<const Value> arguments);

}  // namespace pelmanor
