/*
 * Reads and writes numeric forms: literals, sets, half-open ranges, arithmetic and predicates.
 * Text goes through num, which tries the short forms first and then a recursive-descent parser
 * that gives the cursor back on soft failure, so the caller can try another reading. Writing runs
 * the other way with an explicit stack, adding parentheses where the parser would otherwise group
 * the text differently. The EDN functions at the end map integers, vectors, one keyword and
 * strings to the same forms, and use the text parser and writer for what has no EDN shape of its
 * own.
 */
#include "vesk/notation/num.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "text/decimal.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using ir::ArithExpr;
using ir::IntSet;
using ir::MemOp;
using ir::NumForm;
using ir::PredExpr;
using ir::RelOp;

namespace {

// An expression sub-parser's result: arithmetic or a predicate.
using Parsed = std::variant<ArithExpr, PredExpr>;

// Whether a node over children as high as `below` can be built.
bool fits_over(std::uint32_t below) { return below < ir::max_expr_depth; }

// Two-character operators come before their one-character prefixes. With "<" first, "1 <= 2" would
// match "<", find no operand at "=", and leave the whole comparison unread.
constexpr std::array<std::pair<std::string_view, RelOp>, 6> kRelOps = {{
    {"<=", RelOp::Le},
    {">=", RelOp::Ge},
    {"==", RelOp::Eq},
    {"!=", RelOp::Ne},
    {"<", RelOp::Lt},
    {">", RelOp::Gt},
}};

// One method per binding level, loosest first: or, and, not, relation, membership, sum, product,
// unary, primary. Parentheses can hold either kind of expression, so every level returns Parsed
// and checks the kind of its operands only when it builds a node. A soft failure means "not this,
// try something else" with the cursor put back; a hard one is passed straight up.
class NumParser {
 public:
  explicit NumParser(Cursor& c) : c_(c) {}

  // The loosest level, used both as the entry point and again by primary() for the content of
  // parentheses.
  PResult<Parsed> or_expr() { return chain<'|'>(); }

 private:
  // A disjunction (`Op` '|') of conjunctions, or a conjunction ('&') of
  // negations: one operand passes up unchanged; two or more must all be
  // predicates and give one flat Or or And.
  template <char Op>
  PResult<Parsed> chain() {
    const std::size_t start = c_.pos();
    auto first = Op == '|' ? chain<'&'>() : not_expr();
    if (!first) return first;
    std::vector<Parsed> items;
    items.push_back(std::move(*first));
    for (;;) {
      // Saved before the blanks, so that when no operator and operand follow, both the blanks and
      // the operator stay unread for the caller.
      const std::size_t save = c_.pos();
      c_.skip_ws();
      if (!c_.eat(Op)) {
        c_.reset(save);
        break;
      }
      c_.skip_ws();
      auto next = Op == '|' ? chain<'&'>() : not_expr();
      if (!next) {
        // A soft failure only means the operator does not belong to this chain, and what was read
        // so far still stands. A hard failure must not be hidden that way.
        if (next.error().hard) return next;
        c_.reset(save);
        break;
      }
      items.push_back(std::move(*next));
    }
    // This lets plain arithmetic such as "3" travel through the predicate levels untouched.
    if (items.size() == 1) return std::move(items.front());
    std::vector<PredExpr> preds;
    preds.reserve(items.size());
    std::uint32_t below = 0;
    for (auto& item : items) {
      auto* p = std::get_if<PredExpr>(&item);
      // Operands of the wrong kind fail the chain as a whole: "1 & 2" does not fall back to
      // reading just "1".
      if (!p) return fail_at(start);
      below = std::max(below, p->height());
      preds.push_back(std::move(*p));
    }
    if (!fits_over(below)) return fail_at(start);
    if constexpr (Op == '|')
      return Parsed(PredExpr::or_(std::move(preds)));
    else
      return Parsed(PredExpr::and_(std::move(preds)));
  }

  // "!" ws negation (of a predicate), or a relation.
  PResult<Parsed> not_expr() {
    // The operand of '!' is another negation or a full relation, so "!1 < 2" negates the
    // comparison and not the 1.
    const std::size_t start = c_.pos();
    if (c_.eat('!')) {
      // Each '!' costs a recursive call, so it draws on the same nesting budget as parentheses.
      if (depth_ >= max_num_nesting) return fail_at(start);
      ++depth_;
      c_.skip_ws();
      auto inner = not_expr();
      --depth_;
      if (!inner && inner.error().hard) return inner;
      if (inner) {
        auto* p = std::get_if<PredExpr>(&*inner);
        if (p && fits_over(p->height())) return Parsed(PredExpr::not_(std::move(*p)));
      }
      // Reached when the operand failed softly, was arithmetic, or was too high to wrap. The '!'
      // is given back and relation() starts from it.
      c_.reset(start);
    }
    return relation();
  }

  // At most one comparison is read: in "1 < 2 < 3" the result is 1 < 2 and the cursor stops before
  // the second "<". Without a usable operator and right side, the left operand is returned as it
  // is, whichever kind it has.
  PResult<Parsed> relation() {
    const std::size_t start = c_.pos();
    auto left = mem_expr();
    if (!left) return left;
    const std::size_t save = c_.pos();
    c_.skip_ws();
    std::optional<RelOp> op;
    for (const auto& [text, o] : kRelOps)
      if (c_.eat(text)) {
        op = o;
        break;
      }
    if (!op) {
      c_.reset(save);
      return left;
    }
    c_.skip_ws();
    auto right = mem_expr();
    if (!right) {
      if (right.error().hard) return right;
      c_.reset(save);
      return left;
    }
    auto* l = std::get_if<ArithExpr>(&*left);
    auto* r = std::get_if<ArithExpr>(&*right);
    // Both sides must be arithmetic, so a parenthesised predicate such as "(1 < 2) == 3" is
    // refused. The test comes before the moves below, which empty both operands.
    if (!l || !r || !fits_over(std::max(l->height(), r->height()))) return fail_at(start);
    return Parsed(PredExpr::rel(std::move(*l), *op, std::move(*r)));
  }

  // Membership binds tighter than a comparison and takes a literal set on its right: "1 + 2 ::
  // {3,4}" tests the whole sum.
  PResult<Parsed> mem_expr() {
    const std::size_t start = c_.pos();
    auto left = sum();
    if (!left) return left;
    const std::size_t save = c_.pos();
    c_.skip_ws();
    std::optional<MemOp> op;
    if (c_.eat("!:"))
      op = MemOp::NotIn;
    else if (c_.eat("::"))
      op = MemOp::In;
    if (!op) {
      c_.reset(save);
      return left;
    }
    c_.skip_ws();
    auto s = set(c_);
    // set() fails only softly, so there is no hard error to pass on here. The operator is given
    // back and the left operand stands alone.
    if (!s) {
      c_.reset(save);
      return left;
    }
    auto* l = std::get_if<ArithExpr>(&*left);
    if (!l || !fits_over(l->height())) return fail_at(start);
    return Parsed(PredExpr::mem(std::move(*l), *op, std::move(*s)));
  }

  // There is no subtraction node: a term after '-' is wrapped in Neg. "5 - 3 + 2" becomes one flat
  // sum of 5, Neg 3 and 2.
  PResult<Parsed> sum() {
    const std::size_t start = c_.pos();
    auto first = product();
    if (!first) return first;
    std::vector<Parsed> items;
    // Runs parallel to items. The first entry is false because a leading '-' has already been
    // taken by unary().
    std::vector<bool> negated;
    items.push_back(std::move(*first));
    negated.push_back(false);
    for (;;) {
      const std::size_t save = c_.pos();
      c_.skip_ws();
      bool minus = false;
      if (c_.eat('-'))
        minus = true;
      else if (!c_.eat('+')) {
        c_.reset(save);
        break;
      }
      c_.skip_ws();
      auto next = product();
      if (!next) {
        if (next.error().hard) return next;
        c_.reset(save);
        break;
      }
      items.push_back(std::move(*next));
      negated.push_back(minus);
    }
    if (items.size() == 1) return std::move(items.front());
    std::vector<ArithExpr> terms;
    terms.reserve(items.size());
    std::uint32_t below = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto* a = std::get_if<ArithExpr>(&items[i]);
      if (!a) return fail_at(start);
      if (negated[i]) {
        // The Neg wrapper is a level of its own, so it is checked here, apart from the check for
        // the sum. The height taken below then includes it.
        if (!fits_over(a->height())) return fail_at(start);
        terms.push_back(ArithExpr::neg(std::move(*a)));
      } else {
        terms.push_back(std::move(*a));
      }
      below = std::max(below, terms.back().height());
    }
    if (!fits_over(below)) return fail_at(start);
    return Parsed(ArithExpr::sum(std::move(terms)));
  }

  // '*', '/' and '%' share one level and group from the left. Operands and operators are collected
  // first, ops[i] standing between items[i] and items[i + 1], and the tree is built once all the
  // operands are known to be arithmetic.
  PResult<Parsed> product() {
    const std::size_t start = c_.pos();
    auto first = unary();
    if (!first) return first;
    std::vector<Parsed> items;
    std::vector<char> ops;
    items.push_back(std::move(*first));
    for (;;) {
      const std::size_t save = c_.pos();
      c_.skip_ws();
      const int b = c_.peek();
      if (b != '*' && b != '/' && b != '%') {
        c_.reset(save);
        break;
      }
      c_.advance(1);
      c_.skip_ws();
      auto next = unary();
      if (!next) {
        if (next.error().hard) return next;
        c_.reset(save);
        break;
      }
      items.push_back(std::move(*next));
      ops.push_back(static_cast<char>(b));
    }
    if (items.size() == 1) return std::move(items.front());
    for (const auto& item : items)
      if (!std::holds_alternative<ArithExpr>(item)) return fail_at(start);
    // Built from the left: a '*' extends a product being built, '/' and '%'
    // close it and take it as their dividend.
    std::optional<ArithExpr> acc(std::get<ArithExpr>(std::move(items[0])));
    // For "2 * 3 / 4 * 5": '*' gathers 2 and 3, '/' closes them into a product and divides it by
    // 4, and the last '*' starts a new list with that quotient and 5. The result is a product of
    // (2 * 3 / 4) and 5.
    std::vector<ArithExpr> factors;  // two or more while a product is being built
    std::uint32_t factors_below = 0;
    // While factors is not empty, the value in acc has been moved into it and must not be read.
    // Calling this puts a finished product back into acc, and does nothing when no product is
    // open.
    auto close_product = [&]() -> bool {
      if (factors.empty()) return true;
      if (!fits_over(factors_below)) return false;
      acc.emplace(ArithExpr::product(std::move(factors)));
      factors.clear();
      factors_below = 0;
      return true;
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
      auto operand = std::get<ArithExpr>(std::move(items[i + 1]));
      if (ops[i] == '*') {
        // The first '*' of a run turns the value built so far into the first factor; later ones
        // just append, which keeps "2 * 3 * 4" a single node with three factors.
        if (factors.empty()) {
          factors_below = acc->height();
          factors.push_back(std::move(*acc));
        }
        factors_below = std::max(factors_below, operand.height());
        factors.push_back(std::move(operand));
        continue;
      }
      if (!close_product()) return fail_at(start);
      if (!fits_over(std::max(acc->height(), operand.height()))) return fail_at(start);
      acc.emplace(ops[i] == '/' ? ArithExpr::div(std::move(*acc), std::move(operand))
                                : ArithExpr::rem(std::move(*acc), std::move(operand)));
    }
    // A run of '*' that reaches the end of the input has no later operator to close it.
    if (!close_product()) return fail_at(start);
    return Parsed(std::move(*acc));
  }

  // Signs written directly before a primary; each '-' wraps it in Neg.
  PResult<Parsed> unary() {
    const std::size_t start = c_.pos();
    std::size_t minus = 0;
    // A '+' is accepted and dropped. No blanks are skipped between the signs or before the
    // primary. In "1 - -2" the first '-' belongs to sum() and the second is read here, giving a
    // doubly negated 2.
    for (int b = c_.peek(); b == '+' || b == '-'; b = c_.peek()) {
      if (b == '-') ++minus;
      c_.advance(1);
    }
    auto p = primary();
    if (!p) {
      c_.reset(start);
      return p;
    }
    if (minus == 0) return p;
    auto* a = std::get_if<ArithExpr>(&*p);
    // A sign count at the limit or above is refused before any node is built. Smaller counts are
    // still checked at each wrap, since the operand has a height of its own.
    if (!a || minus >= ir::max_expr_depth) return fail_at(start);
    ArithExpr e = std::move(*a);
    for (std::size_t i = 0; i < minus; ++i) {
      if (!fits_over(e.height())) return fail_at(start);
      e = ArithExpr::neg(std::move(e));
    }
    return Parsed(std::move(e));
  }

  // Parentheses leave no node behind; they show only in the shape of the tree. "(2 * 3) * 4" is a
  // product whose first factor is a product, while "2 * 3 * 4" is one flat product.
  PResult<Parsed> primary() {
    const std::size_t start = c_.pos();
    if (auto n = digit_run(c_)) return Parsed(ArithExpr::lit(*n));
    if (c_.eat('?')) {
      auto name = variable_name(c_);
      if (!name) return fail_at(start);
      return Parsed(ArithExpr::var(std::move(*name)));
    }
    if (c_.eat('(')) {
      // Bounds the recursion through or_expr(), and so the call stack, for input with many opening
      // parentheses.
      if (depth_ >= max_num_nesting) return fail_at(start);
      ++depth_;
      c_.skip_ws();
      auto inner = or_expr();
      // Lowered before any of the returns below, so the count stays balanced when the caller
      // backtracks and parses on.
      --depth_;
      if (!inner) {
        if (inner.error().hard) return inner;
        return fail_at(start);
      }
      c_.skip_ws();
      if (!c_.eat(')')) return fail_at(start);
      return inner;
    }
    return soft_syntax();
  }

  // The common way to give up softly: the caller gets back the cursor position it started from.
  std::unexpected<Fail> fail_at(std::size_t start) {
    c_.reset(start);
    return soft_syntax();
  }

  Cursor& c_;
  // Open '!' and '(' levels at the current point, counted together against max_num_nesting.
  unsigned depth_ = 0;
};

// Accepts "(5..)" and "(..5)", with one end open. "(1..5)" fails at the 5, where the closing
// parenthesis is expected. The cursor is back at the '(' after a failure, which matters because an
// expression can begin with '(' too.
PResult<NumForm> range(Cursor& c) {
  const std::size_t start = c.pos();
  if (!c.eat('(')) return soft_syntax();
  c.skip_ws();
  std::optional<NumForm> form;
  const std::size_t inner = c.pos();
  if (auto n = signed_int(c)) {
    c.skip_ws();
    if (c.eat("..")) form = NumForm::range_from(*n);
  }
  if (!form) {
    // The number may have been read without ".." after it, as in "(5 + 1)", so the second reading
    // starts again just after the parenthesis.
    c.reset(inner);
    if (c.eat("..")) {
      c.skip_ws();
      if (auto n = signed_int(c)) form = NumForm::range_to(*n);
    }
  }
  if (form) {
    c.skip_ws();
    if (c.eat(')')) return std::move(*form);
  }
  c.reset(start);
  return soft_syntax();
}

}  // namespace

// Needs at least one integer before the closing brace. The cursor is restored on every failure
// after the '{', which mem_expr() and num() rely on to try something else.
PResult<IntSet> set(Cursor& c) {
  const std::size_t start = c.pos();
  if (!c.eat('{')) return soft_syntax();
  c.skip_ws();
  std::vector<std::int64_t> members;
  auto first = list_int(c);
  if (!first) {
    c.reset(start);
    return soft_syntax();
  }
  members.push_back(*first);
  more_list_ints(c, members);
  c.skip_ws();
  if (!c.eat('}')) {
    c.reset(start);
    return soft_syntax();
  }
  return IntSet(std::move(members));
}

// The order of attempts matters. A signed number standing alone becomes a literal, so "-3" is Lit
// -3 and not Neg over 3. Ranges come before expressions because both may open with '('.
PResult<NumForm> num(Cursor& c) {
  const std::size_t start = c.pos();
  if (auto n = signed_int(c)) {
    if (value_terminator(c)) return NumForm::lit(*n);
  }
  // Also undoes a number that was read but not accepted by value_terminator, so the expression
  // parser sees it from its first character.
  c.reset(start);
  if (c.eat('*')) return NumForm::undetermined();
  if (auto s = set(c)) return NumForm::from(std::move(*s));
  if (auto r = range(c)) return std::move(*r);
  NumParser parser(c);
  auto e = parser.or_expr();
  if (e) {
    if (auto* a = std::get_if<ArithExpr>(&*e)) return NumForm::arith_expr(std::move(*a));
    return NumForm::pred_expr(std::get<PredExpr>(std::move(*e)));
  }
  // Hard and soft failures of the parser both end here as a soft one, with nothing consumed.
  c.reset(start);
  return soft_syntax();
}

std::expected<NumForm, ParseError> parse_num(std::string_view text) {
  return parse_whole(text, [](Cursor& c) { return num(c); });
}

// ---------------------------------------------------------------------------
// Writing, with an explicit stack of pending pieces.

namespace {

// One unit of pending output. It owns nothing: node and text point into the expression tree,
// string literals or the writer's own strings, which must all outlive the run.
struct Piece {
  enum class Kind : std::uint8_t { Text, Arith, Pred };
  Kind kind;
  // How tightly the surroundings bind: 0 for none, 1 inside an or, 2 inside an and, 6 for a term
  // or leftmost operand, 7 for an operand right of '*', '/' or '%'. A node adds parentheses when
  // this reaches its own threshold.
  int context = 0;
  const void* node = nullptr;
  std::string_view text;

  static Piece of_text(std::string_view t) { return {Kind::Text, 0, nullptr, t}; }
  static Piece of(const ArithExpr& e, int ctx) { return {Kind::Arith, ctx, &e, {}}; }
  static Piece of(const PredExpr& p, int ctx) { return {Kind::Pred, ctx, &p, {}}; }
};

std::string_view rel_text(RelOp op) {
  switch (op) {
    case RelOp::Le: return "<=";
    case RelOp::Ge: return ">=";
    case RelOp::Eq: return "==";
    case RelOp::Lt: return "<";
    case RelOp::Gt: return ">";
    case RelOp::Ne: return "!=";
  }
  return "?";
}

// Kinds that need parentheses after a '-'. The parser binds a sign to the primary next to it, so a
// negated product written as "-2 * 3" would read back as (-2) * 3.
bool is_compound(const ArithExpr& e) {
  const auto k = e.kind();
  return k == ArithExpr::Kind::Sum || k == ArithExpr::Kind::Product || k == ArithExpr::Kind::Div ||
         k == ArithExpr::Kind::Rem;
}

// Nodes are expanded one at a time from stack_, so writing does not recurse however high the tree
// is. A node is reached only after everything before it has been written, which is why arith() and
// pred() may append leading signs and leaf text directly to out_.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void run(Piece first) {
    stack_.push_back(first);
    while (!stack_.empty()) {
      // Taken by value because expanding the node pushes onto stack_, which may move its storage.
      const Piece p = stack_.back();
      stack_.pop_back();
      switch (p.kind) {
        case Piece::Kind::Text: out_.append(p.text); break;
        case Piece::Kind::Arith: arith(*static_cast<const ArithExpr*>(p.node), p.context); break;
        case Piece::Kind::Pred: pred(*static_cast<const PredExpr*>(p.node), p.context); break;
      }
    }
  }

 private:
  // Pieces of one node, in output order; pushed reversed.
  void emit() {
    // Leaves the first piece on top: for "1 + 2" the pushes are 2, " + ", 1, and the pops come out
    // in reading order.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) stack_.push_back(*it);
    pending_.clear();
  }

  void arith(const ArithExpr& e, int ctx) {
    if (const auto* lit = e.get_if<ArithExpr::Lit>()) {
      append_decimal(out_, lit->value);
      return;
    }
    if (const auto* var = e.get_if<ArithExpr::Var>()) {
      out_ += '?';
      append_variable_name(out_, var->name);
      return;
    }
    if (e.kind() == ArithExpr::Kind::Neg) {
      // A run of negations is written at once and only the innermost operand is queued. ctx plays
      // no part, since a signed operand may stand after any operator.
      const ArithExpr* inner = &e;
      while (const auto* n = inner->get_if<ArithExpr::Neg>()) {
        out_ += '-';
        inner = &*n->operand;
      }
      if (is_compound(*inner)) {
        pending_.push_back(Piece::of_text("("));
        pending_.push_back(Piece::of(*inner, 0));
        pending_.push_back(Piece::of_text(")"));
      } else {
        pending_.push_back(Piece::of(*inner, 0));
      }
      return emit();
    }
    if (const auto* s = e.get_if<ArithExpr::Sum>()) {
      // A sum inside a sum arrives with context 6 and keeps its parentheses, so "1 + (2 + 3)" does
      // not read back as three flat terms.
      const bool paren = ctx >= 6;
      if (paren) pending_.push_back(Piece::of_text("("));
      bool first = true;
      for (const auto& term : *s->terms) {
        const auto* neg = term.get_if<ArithExpr::Neg>();
        if (first) {
          // The first term writes its own sign if it is a Neg. Later ones lose one Neg to the " -
          // " separator, so a doubly negated 2 after 1 comes out as "1 - -2".
          pending_.push_back(Piece::of(term, 6));
        } else if (neg) {
          pending_.push_back(Piece::of_text(" - "));
          pending_.push_back(Piece::of(*neg->operand, 6));
        } else {
          pending_.push_back(Piece::of_text(" + "));
          pending_.push_back(Piece::of(term, 6));
        }
        first = false;
      }
      if (paren) pending_.push_back(Piece::of_text(")"));
      return emit();
    }
    if (const auto* p = e.get_if<ArithExpr::Product>()) {
      const bool paren = ctx >= 7;
      if (paren) pending_.push_back(Piece::of_text("("));
      bool first = true;
      for (const auto& factor : *p->factors) {
        if (!first) pending_.push_back(Piece::of_text(" * "));
        // A product as the first factor keeps its parentheses: bare, it
        // would read back merged into this one.
        const bool grouped = !first || factor.kind() == ArithExpr::Kind::Product;
        // Context 6 lets a leading quotient stand bare, since "6 / 2 * 3" already groups from the
        // left. Context 7 keeps the parentheses in "3 * (6 / 2)".
        pending_.push_back(Piece::of(factor, grouped ? 7 : 6));
        first = false;
      }
      if (paren) pending_.push_back(Piece::of_text(")"));
      return emit();
    }
    const ArithExpr* left = nullptr;
    const ArithExpr* right = nullptr;
    std::string_view op;
    if (const auto* d = e.get_if<ArithExpr::Div>()) {
      left = &*d->dividend, right = &*d->divisor, op = " / ";
    } else {
      const auto* r = e.get_if<ArithExpr::Rem>();
      check(r != nullptr, "every arithmetic expression variant is written");
      left = &*r->dividend, right = &*r->divisor, op = " % ";
    }
    const bool paren = ctx >= 7;
    if (paren) pending_.push_back(Piece::of_text("("));
    // The left side may be a bare product or quotient, as in "8 / 4 / 2". The same nesting on the
    // right needs context 7 to come out as "8 / (4 / 2)".
    pending_.push_back(Piece::of(*left, 6));
    pending_.push_back(Piece::of_text(op));
    pending_.push_back(Piece::of(*right, 7));
    if (paren) pending_.push_back(Piece::of_text(")"));
    emit();
  }

  void pred(const PredExpr& p, int ctx) {
    if (const auto* rel = p.get_if<PredExpr::Rel>()) {
      pending_.push_back(Piece::of(rel->lhs, 0));
      pending_.push_back(Piece::of_text(" "));
      pending_.push_back(Piece::of_text(rel_text(rel->op)));
      pending_.push_back(Piece::of_text(" "));
      pending_.push_back(Piece::of(rel->rhs, 0));
      return emit();
    }
    if (const auto* mem = p.get_if<PredExpr::Mem>()) {
      // The set's text is kept until the writer reaches it.
      sets_.emplace_back();
      fmt_set(sets_.back(), mem->set.values());
      pending_.push_back(Piece::of(mem->expr, 0));
      pending_.push_back(Piece::of_text(mem->op == MemOp::In ? " :: " : " !: "));
      pending_.push_back(Piece::of_text(sets_.back()));
      return emit();
    }
    if (p.kind() == PredExpr::Kind::Not) {
      const PredExpr* inner = &p;
      while (const auto* n = inner->get_if<PredExpr::Not>()) {
        out_ += '!';
        inner = &*n->operand;
      }
      // Relations and memberships go bare after '!', because not_expr() reads a whole relation as
      // its operand.
      const bool paren = inner->kind() == PredExpr::Kind::And || inner->kind() == PredExpr::Kind::Or;
      if (paren) pending_.push_back(Piece::of_text("("));
      pending_.push_back(Piece::of(*inner, 0));
      if (paren) pending_.push_back(Piece::of_text(")"));
      return emit();
    }
    const std::vector<PredExpr>* items = nullptr;
    std::string_view sep;
    int inner_ctx = 0;
    bool paren = false;
    if (const auto* a = p.get_if<PredExpr::And>()) {
      // An and keeps its parentheses inside another and, but not inside an or, whose context 1 is
      // below 2. An or keeps them in both, so nesting survives a round trip.
      items = &*a->children, sep = " & ", inner_ctx = 2, paren = ctx >= 2;
    } else {
      const auto* o = p.get_if<PredExpr::Or>();
      check(o != nullptr, "every predicate variant is written");
      items = &*o->children, sep = " | ", inner_ctx = 1, paren = ctx >= 1;
    }
    if (paren) pending_.push_back(Piece::of_text("("));
    bool first = true;
    for (const auto& item : *items) {
      if (!first) pending_.push_back(Piece::of_text(sep));
      pending_.push_back(Piece::of(item, inner_ctx));
      first = false;
    }
    if (paren) pending_.push_back(Piece::of_text(")"));
    emit();
  }

  std::string& out_;
  std::vector<Piece> stack_;
  std::vector<Piece> pending_;
  // Texts of sets referenced by pending pieces (a deque keeps them in place).
  std::deque<std::string> sets_;
};

}  // namespace

// Appends to out and keeps what is already there. The context lets a caller embed the text in a
// larger expression: a sum passed with 7 comes out in parentheses.
void fmt_arith_expr(std::string& out, const ArithExpr& e, int context) { Writer(out).run(Piece::of(e, context)); }
void fmt_pred_expr(std::string& out, const PredExpr& p, int context) { Writer(out).run(Piece::of(p, context)); }

// Writes the members in the order given, with commas and no blanks; an empty span gives "{}".
template <class T>
static void fmt_set_impl(std::string& out, std::span<const T> members) {
  out += '{';
  bool first = true;
  for (const T m : members) {
    if (!first) out += ',';
    append_decimal(out, m);
    first = false;
  }
  out += '}';
}
void fmt_set(std::string& out, std::span<const std::int64_t> members) { fmt_set_impl(out, members); }
void fmt_set(std::string& out, std::span<const std::uint32_t> members) { fmt_set_impl(out, members); }

void fmt_num(std::string& out, const NumForm& form) {
  switch (form.kind()) {
    case NumForm::Kind::Undetermined: out += '*'; return;
    case NumForm::Kind::Lit: append_decimal(out, *form.as_lit()); return;
    case NumForm::Kind::LitSet: fmt_set(out, form.as_lit_set()->values()); return;
    case NumForm::Kind::RangeFrom: fmt::format_to(std::back_inserter(out), "({}..)", *form.as_range_from()); return;
    case NumForm::Kind::RangeTo: fmt::format_to(std::back_inserter(out), "(..{})", *form.as_range_to()); return;
    case NumForm::Kind::ArithExpr: {
      // A negated zero alone would be written "-0", which reads back as the
      // literal 0; it is written as that literal, so the text settles.
      const ArithExpr& e = *form.as_arith_expr();
      // Catches one Neg directly over a zero at the top of the form. Zeros deeper in an expression
      // are written as they stand.
      if (const auto* neg = e.get_if<ArithExpr::Neg>()) {
        const auto* lit = (*neg->operand).get_if<ArithExpr::Lit>();
        if (lit && lit->value == 0) {
          out += '0';
          return;
        }
      }
      fmt_arith_expr(out, e, 0);
      return;
    }
    case NumForm::Kind::PredExpr: fmt_pred_expr(out, *form.as_pred_expr(), 0); return;
  }
}

std::string fmt_num(const NumForm& form) {
  std::string out;
  fmt_num(out, form);
  return out;
}

// ---------------------------------------------------------------------------
// EDN face.

std::expected<NumDsl, edn::EdnError> read_num_dsl(edn::EdnStreamDeserializer& reader) {
  using edn::DeError;
  // The byte is only peeked, so the branch it selects still reads the value from its first
  // character. A negative result means the input has ended.
  auto next = reader.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if (*next < 0) return std::unexpected(eof_err(reader));
  if (*next == '"') {
    auto s = reader.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    auto f = parse_num(s->str());
    if (!f) return std::unexpected(DeError::subgrammar(grammar_label::num, f.error()));
    return NumDsl{std::move(*f)};
  }
  if (*next == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return std::unexpected(std::move(k.error()));
    // A default-built NumDsl stands for the undetermined form.
    if (*k == "undetermined") return NumDsl{};
    return std::unexpected(DeError(DeError::Custom{fmt::format("unexpected keyword :{} in value position", *k)}));
  }
  if (*next == '[') {
    if (auto r = reader.consume_byte('['); !r) return std::unexpected(std::move(r.error()));
    std::vector<std::int64_t> members;
    for (;;) {
      // The closing bracket is tried before each element, so "[]" yields an empty member list
      // instead of an error from read_i64.
      auto close = reader.try_consume_byte(']');
      if (!close) return std::unexpected(std::move(close.error()));
      if (*close) break;
      auto n = reader.read_i64();
      if (!n) return std::unexpected(std::move(n.error()));
      members.push_back(*n);
    }
    return NumDsl{NumForm::from(IntSet(std::move(members)))};
  }
  // Whatever is not a string, keyword or vector has to be an integer, and read_i64 supplies the
  // error if it is not.
  auto n = reader.read_i64();
  if (!n) return std::unexpected(std::move(n.error()));
  return NumDsl{NumForm::lit(*n)};
}

}  // namespace vesk::notation

namespace vesk::edn {

// Takes the same four shapes as read_num_dsl, but from a value already in memory. A keyword with
// another name leaves the switch and gets the general type mismatch at the end.
std::expected<notation::NumDsl, DeError> FromEdn<notation::NumDsl>::from_edn(const Edn& v) {
  using notation::NumDsl;
  switch (v.kind()) {
    case Edn::Kind::Integer: return NumDsl{ir::NumForm::lit(*v.get_if<std::int64_t>())};
    case Edn::Kind::Keyword:
      if (v.get_if<EdnKeyword>()->name() == "undetermined") return NumDsl{};
      break;
    case Edn::Kind::Vector: {
      const auto& items = v.get_if<EdnVector>()->items;
      std::vector<std::int64_t> members;
      members.reserve(items.size());
      for (const auto& item : items) {
        const auto* n = item.get_if<std::int64_t>();
        // The first element that is not an integer rejects the whole vector, and the error names
        // that element's kind.
        if (!n)
          return std::unexpected(DeError(DeError::TypeMismatch{"int (numeric-set element)", item.kind_name(), {}}));
        members.push_back(*n);
      }
      return NumDsl{ir::NumForm::from(ir::IntSet(std::move(members)))};
    }
    case Edn::Kind::String: {
      auto f = notation::parse_num(v.get_if<EdnString>()->text.str());
      if (!f) return std::unexpected(DeError::subgrammar(notation::grammar_label::num, f.error()));
      return NumDsl{std::move(*f)};
    }
    default: break;
  }
  return std::unexpected(
      DeError(DeError::TypeMismatch{"numeric form (int, :undetermined, vector, or string)", v.kind_name(), {}}));
}

// Picks shapes that from_edn accepts. Ranges, arithmetic and predicates fall to the default case
// and become strings in the text notation, which from_edn hands to parse_num.
Edn ToEdn<notation::NumDsl>::to_edn(const notation::NumDsl& v) {
  const auto& f = v.form;
  switch (f.kind()) {
    case ir::NumForm::Kind::Undetermined: return Edn::keyword(std::string_view("undetermined"));
    case ir::NumForm::Kind::Lit: return Edn::integer(*f.as_lit());
    case ir::NumForm::Kind::LitSet: {
      std::vector<Edn> items;
      for (const auto m : f.as_lit_set()->values()) items.push_back(Edn::integer(m));
      return Edn::vector(std::move(items));
    }
    default: return Edn::string(std::string_view(notation::fmt_num(f)));
  }
}

}  // namespace vesk::edn
