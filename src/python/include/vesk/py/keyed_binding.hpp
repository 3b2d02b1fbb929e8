#pragma once
// The classes of one entity constraint family, generated from one trait: the
// detached container (a dictionary keyed by constraint key, with the lattice
// of the whole set), the live view of one entity's set, and the argument
// converters of whole sets, and the ring-size proxy over the sized ring
// memberships of a set.
//
//   struct AtomConstraintsTraits {
//     using Set = ir::AtomConstraintsForm;     // the native keyed set
//     using Owner = ir::Molecule;              // the owner of entities
//     using Form = ir::AtomForm;               // a standalone entity form
//     using Id = AtomId;
//     static constexpr const char* id_message = "atom id out of range";
//     static std::size_t count(const Owner&);
//     static const Set& entity_set(const Owner&, Id);
//     static void entity_set_mut(Owner&, Id, auto&& f);    // f(Set&) in place
//     static const Set& form_set(const Form&);  static Set& form_set(Form&);
//     static ClassDef& container_class(); view_class(); owner_class(); form_class();
//     static Ref key_iter(...), ... (see the members used below)
//     // the ring-size proxy: its class and iterator class, its repr's name,
//     // the count argument (converted with the note "count") and its native
//     // count, and the object of a count
//     static ClassDef& proxy_class(); static ClassDef& proxy_iter_class();
//     static constexpr const char* proxy_name = "AtomRingSizeCounts";
//     using CountArg = num::NumLike; static Count count_native(CountArg);
//   };
//
// Every access goes back to the set where it lies, through a Backing: the
// container itself, a standalone form object, or an owner object and an
// entity id. Reads copy what they return under the owner's shared borrow and
// build Python objects after releasing it, so no Python code (a finaliser the
// allocator triggers) runs while a borrow is held; writes convert and resolve
// their arguments first, then take the owner's exclusive borrow, refuse a
// read-only form, check the entity id, and change the set in place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py {

// The object a live view or proxy reads and writes.
template <class IdT>
struct Backing {
  enum class Kind : std::uint8_t { Container, Form, Owner };
  Ref object;
  IdT id{};
  Kind kind = Kind::Container;

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  void clear() { Ref old = std::move(object); }
  PyObject* get() const {
    check(static_cast<bool>(object), "use of a cleared Python reference");
    return object.get();
  }
};

// An argument that must be an instance of one class, held as the object.
template <ClassDef& (*Cls)()>
struct InstanceRef {
  Ref object;
};
template <ClassDef& (*Cls)()>
struct PyConv<InstanceRef<Cls>> {
  static InstanceRef<Cls> from_py(PyObject* o) { return {Ref::borrow(instance_of(o, Cls()))}; }
  static bool rejects(PyObject* o) { return not_instance(o, Cls()); }
};

// A list of entries given as a sequence (not a str, a set, a dict or an
// iterator), read by iterating it to the end: its length only sizes the
// list, so a failing or lying `__len__` changes nothing.
template <class Entry>
struct EntryList {
  std::vector<Entry> items;
};
template <class Entry>
struct PyConv<EntryList<Entry>> {
  static bool rejects(PyObject* o) { return PyUnicode_Check(o) || PySequence_Check(o) == 0; }
  static EntryList<Entry> from_py(PyObject* o) {
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(o)) raise_wrong_class(o, "Sequence");
    EntryList<Entry> out;
    // A hint only: never refused, however large, and never more than a page
    // of entries reserved up front.
    const Py_ssize_t hint = PySequence_Size(o);
    if (hint < 0)
      PyErr_Clear();
    else
      out.items.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, 4096 / sizeof(Entry) + 1)));
    Ref it = Ref::check(PyObject_GetIter(o));
    RecursionGuard guard(" while converting a sequence");
    while (PyObject* item = PyIter_Next(it.get())) out.items.push_back(PyConv<Entry>::from_py(Ref::steal(item).get()));
    if (PyErr_Occurred()) throw ErrorAlreadySet{};
    return out;
  }
};

// A ring size argument: an int in 0 to 255 ("out of range integral type
// conversion attempted" for another int within 64 bits, the interpreter's
// OverflowError beyond), with the note "size".
inline std::uint8_t ring_size_arg(PyObject* o) {
  return with_note("size", [&] {
    Ref n = Ref::check(PyNumber_Index(o));
    const long long v = PyLong_AsLongLong(n.get());
    if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    if (v < 0 || v > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint8_t>(v);
  });
}

namespace detail {
// The ring-membership types of an entry, void for a family without ring
// memberships (whose proxy members are then never instantiated).
template <class Entry>
struct RingParts {
  using Ring = void;
  using Form = void;
  using Scope = void;
  using Count = void;
};
template <class Entry>
  requires requires { typename Entry::RingMembership; }
struct RingParts<Entry> {
  using Ring = typename Entry::RingMembership;
  using Form = std::remove_cvref_t<decltype(std::declval<const Ring&>().value)>;
  using Scope = std::remove_cvref_t<decltype(std::declval<const Form&>().scope)>;
  using Count = std::remove_cvref_t<decltype(std::declval<const Form&>().count)>;
};
}  // namespace detail

template <class T>
struct keyed_classes {
  using Set = typename T::Set;
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;
  using Id = typename T::Id;
  using Handle = Backing<Id>;
  using HK = typename Handle::Kind;

  // ------------------------------------------------------------ backing access

  // f(const Set&) under a shared borrow of the set's owner; the entity id
  // checked first. f returns native copies only.
  template <class F>
  static auto read(const Handle& h, F&& f) {
    PyObject* o = h.get();
    native_class(o);
    Borrow b = Borrow::shared(o);
    switch (h.kind) {
      case HK::Container: return f(static_cast<const Set&>(value<Set>(o)));
      case HK::Form: return f(T::form_set(static_cast<const typename T::Form&>(value<typename T::Form>(o))));
      case HK::Owner: {
        const auto& owner = value<typename T::Owner>(o);
        if (h.id.index() >= T::count(owner))
          raise_id_out_of_range(T::id_message, std::to_string(h.id.value), T::count(owner));
        return f(T::entity_set(owner, h.id));
      }
    }
    stop("unknown backing");
  }
  // f(Set&) under an exclusive borrow of the owner: a read-only form refused,
  // the entity id checked.
  template <class F>
  static void write(const Handle& h, F&& f) {
    PyObject* o = h.get();
    native_class(o);
    switch (h.kind) {
      case HK::Container: {
        Borrow b = Borrow::exclusive(o);
        f(value<Set>(o));
        return;
      }
      case HK::Form: {
        Borrow b = Borrow::exclusive(o);
        check_writable(o);
        f(T::form_set(value<typename T::Form>(o)));
        return;
      }
      case HK::Owner: {
        Borrow b = Borrow::exclusive(o);
        auto& owner = value<typename T::Owner>(o);
        if (h.id.index() >= T::count(owner))
          raise_id_out_of_range(T::id_message, std::to_string(h.id.value), T::count(owner));
        T::entity_set_mut(owner, h.id, f);
        return;
      }
    }
  }
  // A copy of the whole set.
  static Set snapshot(const Handle& h) {
    return read(h, [](const Set& s) { return s; });
  }

  // The backing of a container or view object.
  static Handle handle_of(PyObject* self) {
    if (&native_class(self) == &T::container_class()) return Handle{Ref::borrow(self), Id{}, HK::Container};
    const Handle& h = value<Handle>(self);
    return Handle{Ref::borrow(h.get()), h.id, h.kind};
  }

  // ------------------------------------------------------------ argument converters

  using ContainerRef = InstanceRef<&T::container_class>;
  using ViewRef = InstanceRef<&T::view_class>;
  // A whole-set argument (a constraints setter): a container or a view.
  using SetLike =
      Like<std::variant<ContainerRef, ViewRef>, T::like_name, Arm<"Container", ContainerRef>, Arm<"View", ViewRef>>;
  // An update argument: a container, a view, or a sequence of entries.
  using UpdateLike = Like<std::variant<ContainerRef, ViewRef, EntryList<Entry>>, T::update_name,
                          Arm<"Container", ContainerRef>, Arm<"View", ViewRef>, Arm<"Entries", EntryList<Entry>>>;

  // The entries a whole-set argument holds now, copied.
  static Set snapshot_of(const SetLike& a) {
    if (const auto* c = std::get_if<ContainerRef>(&a.value)) return snapshot(Handle{c->object, Id{}, HK::Container});
    return snapshot(handle_of(std::get<ViewRef>(a.value).object.get()));
  }
  // An update argument resolved: a whole set overlaid, or entries set in order.
  using Resolved = std::variant<Set, std::vector<Entry>>;
  static Resolved resolve(UpdateLike&& u) {
    if (auto* e = std::get_if<EntryList<Entry>>(&u.value)) return std::move(e->items);
    if (const auto* c = std::get_if<ContainerRef>(&u.value)) return snapshot(Handle{c->object, Id{}, HK::Container});
    return snapshot(handle_of(std::get<ViewRef>(u.value).object.get()));
  }
  static void apply(Resolved&& r, Set& target) {
    if (auto* s = std::get_if<Set>(&r))
      target.update(*s);
    else
      for (Entry& e : std::get<std::vector<Entry>>(r)) target.set(std::move(e));
  }

  // ------------------------------------------------------------ shared operations

  static Key key_arg(PyObject* key) {
    return with_note("key", [&] { return PyConv<Key>::from_py(key); });
  }
  // The entry of a key, whether a key has its entry, and its removal. A set
  // of one-key family has no key argument: the key converted above (its
  // class checked) names the one entry.
  static const Entry* entry_of(const Set& s, const Key& k) {
    if constexpr (requires { s.get(k); })
      return s.get(k);
    else
      return s.get();
  }
  static bool has_entry(const Set& s, const Key& k) {
    if constexpr (requires { s.contains(k); })
      return s.contains(k);
    else
      return s.contains();
  }
  static std::optional<Entry> remove_entry(Set& s, const Key& k) {
    if constexpr (requires { s.remove(k); })
      return s.remove(k);
    else
      return s.remove();
  }

  static std::size_t len(PyObject* self) {
    return read(handle_of(self), [](const Set& s) { return s.len(); });
  }
  static std::vector<Entry> entries(const Handle& h) {
    return read(h, [](const Set& s) { return std::vector<Entry>(s.iter().begin(), s.iter().end()); });
  }
  static Ref keys(PyObject* self) { return T::key_iter(T::key_objects(entries(handle_of(self)))); }
  static Ref values(PyObject* self) { return T::form_iter(T::form_objects(entries(handle_of(self)))); }
  static Ref items(PyObject* self) { return T::items_iter(T::item_objects(entries(handle_of(self)))); }
  static Ref iter(PyObject* self) { return keys(self); }
  static bool contains(PyObject* self, PyObject* key) {
    Key k = key_arg(key);
    return read(handle_of(self), [&](const Set& s) { return has_entry(s, k); });
  }
  static std::optional<Entry> find(PyObject* self, const Key& k) {
    return read(handle_of(self), [&](const Set& s) -> std::optional<Entry> {
      if (const Entry* e = entry_of(s, k)) return *e;
      return std::nullopt;
    });
  }
  [[noreturn]] static void key_error(PyObject* key) {
    Ref text = Ref::check(PyObject_Repr(key));
    PyErr_SetObject(PyExc_KeyError, text.get());
    throw ErrorAlreadySet{};
  }
  static Ref getitem(PyObject* self, PyObject* key) {
    Key k = key_arg(key);
    std::optional<Entry> e = find(self, k);
    if (!e) key_error(key);
    return PyConv<Entry>::to_py(*e);
  }
  // `obj[key] = value` is refused before anything is looked at.
  static void setitem(PyObject* self, PyObject* key, PyObject* v) {
    if (v != nullptr) raise(PyExc_NotImplementedError, "can't set item");
    Key k = key_arg(key);
    std::optional<Entry> removed;
    write(handle_of(self), [&](Set& s) { removed = remove_entry(s, k); });
    if (!removed) key_error(key);
  }
  static Ref get(PyObject* self, Key key, PyObject* default_) {
    std::optional<Entry> e = find(self, key);
    if (e) return PyConv<Entry>::to_py(*e);
    return default_ != nullptr ? Ref::borrow(default_) : none();
  }
  static void set(PyObject* self, Entry c) {
    write(handle_of(self), [&](Set& s) { s.set(std::move(c)); });
  }
  static std::optional<Entry> pop(PyObject* self, Key key) {
    std::optional<Entry> removed;
    write(handle_of(self), [&](Set& s) { removed = remove_entry(s, key); });
    return removed;
  }
  static void update(PyObject* self, UpdateLike other) {
    Resolved r = resolve(std::move(other));
    write(handle_of(self), [&](Set& s) { apply(std::move(r), s); });
  }
  static Ref asdict(PyObject* self) { return T::asdict(snapshot(handle_of(self))); }

  // Typed properties: the payload of one kind (an optional native copy), and
  // the setter storing an entry made from the converted value.
  template <auto Get>
  static Ref typed_get(PyObject* self) {
    auto payload = read(handle_of(self), [](const Set& s) {
      const auto* p = Get(s);
      return p ? std::optional(*p) : std::nullopt;
    });
    return payload ? T::object(*payload) : none();
  }
  // A typed property's setter: the value converted first (note "value"), then
  // the entry Make makes of it stored.
  template <class Arg, auto Make>
  static void typed_set(PyObject* self, PyObject* v) {
    Arg a = with_note("value", [&] { return PyConv<Arg>::from_py(v); });
    Entry e = Make(std::move(a));
    write(handle_of(self), [&](Set& s) { s.set(std::move(e)); });
  }

  // ------------------------------------------------------------ container

  static Set container_new(EntryList<Entry> entries) {
    Set s;
    for (Entry& e : entries.items) s.set(std::move(e));
    return s;
  }
  static Ref container_repr(PyObject* self) {
    std::vector<Ref> forms = T::form_objects(entries(handle_of(self)));
    std::string out = T::container_name;
    out += "([";
    for (std::size_t i = 0; i < forms.size(); ++i) {
      if (i > 0) out += ", ";
      out += repr_of(forms[i].get());
    }
    out += "])";
    return to_py_str(out);
  }

  // The lattice of whole sets (containers only), on copies.
  static Set copy_of(PyObject* self) { return snapshot(handle_of(self)); }
  static Set normalize_(PyObject* self) {
    auto n = normalize(copy_of(self));
    if (!n) contradiction_error(n.error()).raise();
    return std::move(*n);
  }
  static bool equiv_(PyObject* self, Set other) { return equiv(copy_of(self), other); }
  static bool is_undetermined_(PyObject* self) { return is_undetermined(copy_of(self)); }
  static bool is_ground_(PyObject* self) { return is_ground(copy_of(self)); }
  static std::optional<Set> meet_(PyObject* self, Set other) { return meet(copy_of(self), other); }
  static std::optional<Set> join_(PyObject* self, Set other) { return join(copy_of(self), other); }
  static bool matches_(PyObject* self, Set target) { return matches(copy_of(self), target); }
  static bool is_compatible_(PyObject* self, Set other) { return is_compatible(copy_of(self), other); }

  static constexpr MethodEntry lattice_methods[] = {
      def<"normalize($self)", "Return the normal form without mutating the receiver.", &normalize_>(),
      def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &equiv_>(),
      def<"is_undetermined($self)", "Whether this value is the undetermined top of its lattice.", &is_undetermined_>(),
      def<"is_ground($self)", "Whether this value resolves to one concrete value.", &is_ground_>(),
      def<"meet($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible.",
          &meet_>(),
      def<"join($self, other)", "Return the least upper bound, or `None` when no join exists.", &join_>(),
      def<"matches($self, target)", "Whether `target` refines this pattern.", &matches_>(),
      def<"is_compatible($self, other)", "Whether the two values admit a common ground refinement.", &is_compatible_>(),
  };

  // ------------------------------------------------------------ view

  static Ref view_repr(PyObject* self) {
    const std::size_t n = len(self);
    return to_py_str(std::string(T::view_name) + "(" + std::to_string(n) + " entries)");
  }
  static Ref make_view(Handle h) { return make_instance(T::view_class(), std::move(h)); }
  // ------------------------------------------------------------ ring-size proxy

  // The proxy holds a backing like a view's; every operation goes back to the
  // set. Its keys are the sizes of the ring memberships with a sized scope,
  // its values their counts.
  using Ring = typename detail::RingParts<Entry>::Ring;
  using RingForm = typename detail::RingParts<Entry>::Form;
  using Scope = typename detail::RingParts<Entry>::Scope;
  using Count = typename detail::RingParts<Entry>::Count;

  static Ref make_proxy(Handle h) { return make_instance(T::proxy_class(), std::move(h)); }
  static Ref ring_size_count(PyObject* self) { return make_proxy(handle_of(self)); }
  // The all-rings membership count as a typed property, and the sized
  // memberships as the proxy.
  template <class CountArg>
  static Entry ring_count_entry(CountArg n) {
    return Entry(Ring{RingForm{Scope::all(), T::count_native(n)}});
  }
  static constexpr PropertyDef ring_count_property{
      "ring_count", "The all-rings membership count, or `None`.",
      &typed_get<[](const Set& s) { return s.ring_count(); }>,
      &typed_set<typename T::CountArg, &ring_count_entry<typename T::CountArg>>};
  static constexpr PropertyDef ring_size_count_property{
      "ring_size_count",
      "The sized-ring membership counts, as a subscriptable proxy keyed by ring\n"
      "size: `constraints.ring_size_count[6]`, `[6] = 3`, `del [6]`.",
      &ring_size_count};
  static Handle proxy_backing(PyObject* self) {
    const Handle& h = value<Handle>(self);
    return Handle{Ref::borrow(h.get()), h.id, h.kind};
  }
  // The sized memberships of a set, in entry order (ascending size).
  static std::vector<std::pair<std::uint8_t, Count>> sized(const Set& s) {
    std::vector<std::pair<std::uint8_t, Count>> out;
    for (const Entry& e : s.iter())
      if (const auto* r = e.template get_if<Ring>())
        if (auto n = r->value.scope.size_value()) out.emplace_back(*n, r->value.count);
    return out;
  }
  static std::vector<std::uint8_t> proxy_sizes(PyObject* self) {
    return read(proxy_backing(self), [](const Set& s) {
      std::vector<std::uint8_t> out;
      for (const Entry& e : s.iter())
        if (const auto* r = e.template get_if<Ring>())
          if (auto n = r->value.scope.size_value()) out.push_back(*n);
      return out;
    });
  }
  static std::size_t proxy_len(PyObject* self) { return proxy_sizes(self).size(); }
  static Ref proxy_iter(PyObject* self) {
    std::vector<Ref> items;
    for (std::uint8_t n : proxy_sizes(self)) items.push_back(to_py_uint(n));
    return make_snapshot_iterator(T::proxy_iter_class(), std::move(items));
  }
  static std::optional<Count> size_count(PyObject* self, std::uint8_t n) {
    return read(proxy_backing(self), [&](const Set& s) {
      const Count* c = s.ring_size_count(n);
      return c ? std::optional(*c) : std::nullopt;
    });
  }
  static bool proxy_contains(PyObject* self, PyObject* key) { return size_count(self, ring_size_arg(key)).has_value(); }
  static Ref proxy_getitem(PyObject* self, PyObject* key) {
    auto c = size_count(self, ring_size_arg(key));
    return c ? T::object(*c) : none();
  }
  // `proxy[size] = count` stores the sized membership, `del proxy[size]`
  // removes it (nothing when there is none); the arguments are converted
  // before the backing is borrowed.
  static void proxy_setitem(PyObject* self, PyObject* key, PyObject* v) {
    const std::uint8_t n = ring_size_arg(key);
    const Scope scope = Scope::size(n);
    if (v == nullptr) {
      write(proxy_backing(self), [&](Set& s) { s.remove(Key::ring(scope)); });
      return;
    }
    auto count = with_note("count", [&] { return PyConv<typename T::CountArg>::from_py(v); });
    Entry e(Ring{RingForm{scope, T::count_native(count)}});
    write(proxy_backing(self), [&](Set& s) { s.set(std::move(e)); });
  }
  static Ref proxy_repr(PyObject* self) {
    const auto items = read(proxy_backing(self), [](const Set& s) { return sized(s); });
    std::string out = std::string(T::proxy_name) + "({";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(items[i].first) + ": " + repr_of(T::object(items[i].second).get());
    }
    return to_py_str(out + "})");
  }
  // The proxy class, given its name and docstring.
  // The slots of a family's container class (`d` names it and gives its
  // constructor; `repr` is the family's own when it prints entries its way)
  // and of its live-view class.
  static constexpr ClassDef container_slots(ClassDef d, std::span<const MethodTable* const> tables,
                                            Ref (*repr)(PyObject*) = &container_repr) {
    d.value = value_hooks<Set>();
    d.flags = kBorrowFlag;
    d.compare = Compare::EqNegateProtocol;
    d.tables = tables;
    d.repr = repr;
    d.len = &len;
    d.getitem = &getitem;
    d.setitem = &setitem;
    d.contains = &contains;
    d.iter = &iter;
    return d;
  }
  static constexpr ClassDef view_def(const char* name, const char* doc, std::span<const MethodTable* const> tables) {
    return ClassDef{.name = name,
                    .doc = doc,
                    .value = gc_value_hooks<Handle>(value_hooks<Handle>()),
                    .tables = tables,
                    .repr = &view_repr,
                    .len = &len,
                    .getitem = &getitem,
                    .setitem = &setitem,
                    .contains = &contains,
                    .iter = &iter};
  }
  static constexpr ClassDef proxy_def(const char* name, const char* doc) {
    return ClassDef{.name = name,
                    .doc = doc,
                    .value = gc_value_hooks<Handle>(value_hooks<Handle>()),
                    .repr = &proxy_repr,
                    .len = &proxy_len,
                    .getitem = &proxy_getitem,
                    .setitem = &proxy_setitem,
                    .contains = &proxy_contains,
                    .iter = &proxy_iter};
  }
};

}  // namespace vesk::py
