#pragma once
// Helpers of the bond-family string tests. Each renders its outcome as text
// so that tables of cases compare strings: "ok " followed by what was
// written, or the error's message.

#include <string>
#include <string_view>

#include "vesk/edn/all.hpp"
#include "vesk/notation/entity_string.hpp"

namespace entity_string_test {

inline std::string edn_text(const vesk::edn::Edn& v) {
  auto t = vesk::edn::to_text(v);
  return t ? *t : "unwritable";
}

// The value read from `text`, written back.
template <class F>
std::string value(std::string_view text) {
  auto a = vesk::notation::parse_entity<F>(text);
  if (!a) return a.error().message();
  return "ok " + vesk::notation::fmt_entity<F>(a->form);
}

// The value read from `text`, written back, then its EDN face.
template <class F>
std::string value_and_face(std::string_view text) {
  auto a = vesk::notation::parse_entity<F>(text);
  if (!a) return a.error().message();
  return "ok " + vesk::notation::fmt_entity<F>(a->form) + " " +
         edn_text(vesk::edn::ToEdn<vesk::notation::EntityDsl<F>>::to_edn(*a));
}

// The update read from `text`, written back.
template <class F>
std::string update(std::string_view text) {
  auto u = vesk::notation::parse_entity_update<F>(text);
  if (!u) return u.error().message();
  return "ok " + vesk::notation::fmt_entity_update<F>(u->update);
}

// The value read from the EDN text `edn` by its tree reader, written as text.
template <class F>
std::string value_from_edn(const std::string& edn) {
  auto v = vesk::edn::read_string(edn);
  if (!v) return "bad edn";
  auto r = vesk::edn::FromEdn<vesk::notation::EntityDsl<F>>::from_edn(*v);
  if (!r) return r.error().message();
  return "ok " + vesk::notation::fmt_entity<F>(r->form);
}

// The constraint map read from the EDN text `edn` by the tree reader, written
// back as EDN.
template <class F>
std::string constraint_tree(const std::string& edn) {
  using C = vesk::notation::EntityConstraintDsl<F>;
  auto v = vesk::edn::read_string(edn);
  if (!v) return "bad edn";
  auto r = vesk::edn::FromEdn<C>::from_edn(*v);
  if (!r) return r.error().message();
  return "ok " + edn_text(vesk::edn::ToEdn<C>::to_edn(*r));
}

// The constraint map read from `text` by the stream reader, written as EDN.
template <class F>
std::string constraint_stream(const std::string& text) {
  vesk::edn::EdnStreamDeserializer s(text);
  auto r = vesk::notation::read_entity_constraint_dsl<F>(s);
  if (!r) return r.error().message();
  return "ok " + edn_text(vesk::edn::ToEdn<vesk::notation::EntityConstraintDsl<F>>::to_edn(*r));
}

}  // namespace entity_string_test
