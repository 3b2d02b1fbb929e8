#pragma once
// VESK_TRY(var, expr): evaluates `expr` (a std::expected) into `auto var`;
// when it holds an error, the enclosing function returns that error moved
// into std::unexpected. After the line `var` holds a value: read it as *var.
//
//   VESK_TRY(id, resolve(ref, names));
//   return Entity(*id);

#include <expected>  // IWYU pragma: export
#include <utility>   // IWYU pragma: export

#define VESK_TRY(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))
