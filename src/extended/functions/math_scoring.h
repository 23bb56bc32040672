#pragma once
// Numeric functions of the extended library: the limit constants, the hyperbolic functions, the logistic
// function and its derivative, and the existence, Pareto and validation checks.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

enum class MathConstant : int { MaxByte, MinByte, MaxInt, MinInt, MaxLong, MinLong, MaxDouble, MinDouble };
enum class Hyperbolic : int { Sinh, Cosh, Tanh, Coth, Sech, Csch };

CypherResult<Value> apoc_math_constant(ApocArgs args, int constant);      // MathConstant
CypherResult<Value> apoc_math_hyperbolic(ApocArgs args, int function);    // Hyperbolic
CypherResult<Value> apoc_math_sigmoid(ApocArgs args, int derivative);     // 1 for sigmoidprime
CypherResult<Value> apoc_scoring_existence(ApocArgs args, int);
CypherResult<Value> apoc_scoring_pareto(ApocArgs args, int);
CypherResult<Value> apoc_any_isdeleted(ApocArgs args, int);
CypherResult<Value> apoc_util_validatepredicate(ApocArgs args, int);

}  // namespace pelmanor
