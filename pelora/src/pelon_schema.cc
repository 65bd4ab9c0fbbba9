// Schemas: a subset of JSON Schema in pelon text. Building inlines every "$ref"; validation
// checks an item against the built tree and logs the first reason for a mismatch.
#include "pelora/pelon_schema.h"
#include "pelora/pelon_types.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pelon_tree.h"
#include "pelon_stack.h"
#include "kit_log.h"

namespace {

constexpr int kFail = PELORA_E_FAIL;
constexpr int kNoMemory = PELORA_E_OUT_OF_MEMORY;

// Schema text is untrusted. A reference may lead through at most this many definitions that are
// themselves still being resolved (each costs a stack frame) ...
constexpr int kMaxReferenceChain = 128;
// ... and copies of definitions may add at most this many items in all, so that definitions
// referring to others several times cannot blow the tree up exponentially.
constexpr size_t kMaxInlinedItems = size_t{1} << 18;
// Validation recurses once per nested subschema.
constexpr int kMaxValidateDepth = 1000;

const pelon_t *member(const pelon_t *object, const char *key) {
  return pelon_get_object_item(object, key);
}

// Number of items below item.
bool count_below(const pelon_t *item, size_t *count) {
  size_t n = 0;
  PelonStack<const pelon_t *> stack;
  if (item->child && !stack.push(item->child)) return false;
  while (!stack.empty()) {
    const pelon_t *c = stack.top();
    if (!c) {
      stack.pop();
      continue;
    }
    stack.top() = c->next;
    ++n;
    if (c->child && !stack.push(c->child)) return false;
  }
  *count = n;
  return true;
}

// Resolves references in a parsed schema, in place. A definition is resolved completely (in its
// place under "definitions") before its first copy is made, whatever the order of the text, so
// no "$ref" is left anywhere in a built schema; a definition that is reached again while it is
// being resolved is a cycle and fails the build.
class Resolver {
 public:
  explicit Resolver(pelon_t *root) : root_(root) {}
  Resolver(const Resolver &) = delete;
  Resolver &operator=(const Resolver &) = delete;
  ~Resolver() {
    free(defs_);
    free(names_);
  }

  int run() {
    if (int rc = index_definitions()) return rc;
    return resolve_tree(root_);
  }

 private:
  enum class State : uint8_t { kUnresolved, kResolving, kResolved };
  struct Definition {
    pelon_t *item;
    size_t items;  // items below it, once resolved
    State state;
  };
  struct Name {
    const char *key;
    size_t index;
  };

  // The root's "definitions" Object, with a sorted name index (first definition of a name wins).
  int index_definitions() {
    const pelon_t *defs = pelon_is_object(root_) ? member(root_, "definitions") : nullptr;
    if (!pelon_is_object(defs)) return 0;
    defs_node_ = defs;
    size_t n = 0;
    for (const pelon_t *d = defs->child; d; d = d->next) ++n;
    if (!n) return 0;
    defs_ = static_cast<Definition *>(calloc(n, sizeof(Definition)));
    names_ = static_cast<Name *>(calloc(n, sizeof(Name)));
    if (!defs_ || !names_) return kNoMemory;
    size_t i = 0;
    for (pelon_t *d = defs->child; d; d = d->next, ++i) {
      defs_[i] = Definition{d, 0, State::kUnresolved};
      if (d->key) names_[name_count_++] = Name{d->key, i};
    }
    def_count_ = n;
    std::sort(names_, names_ + name_count_, [](const Name &a, const Name &b) {
      int c = strcmp(a.key, b.key);
      return c != 0 ? c < 0 : a.index < b.index;
    });
    return 0;
  }

  bool find(const char *name, size_t *index) const {
    const Name *begin = names_;
    const Name *end = names_ + name_count_;
    const Name *it = std::lower_bound(
        begin, end, name, [](const Name &a, const char *key) { return strcmp(a.key, key) < 0; });
    if (it == end || strcmp(it->key, name) != 0) return false;
    *index = it->index;
    return true;
  }

  // Resolves node and everything below it, without recursing along the tree.
  int resolve_tree(pelon_t *node) {
    bool descend = false;
    if (int rc = visit(node, &descend)) return rc;
    if (!descend || !node->child) return 0;
    PelonStack<pelon_t *> stack;
    if (!stack.push(node->child)) return kNoMemory;
    while (!stack.empty()) {
      pelon_t *c = stack.top();
      if (!c) {
        stack.pop();
        continue;
      }
      stack.top() = c->next;
      if (int rc = visit(c, &descend)) return rc;
      if (descend && c->child && !stack.push(c->child)) return kNoMemory;
    }
    return 0;
  }

  // Handles one node before its children are visited; it only ever changes the node's own
  // child list.
  int visit(pelon_t *node, bool *descend) {
    *descend = true;
    if (node == defs_node_) {
      *descend = false;
      for (size_t i = 0; i < def_count_; ++i) {
        const char *key = defs_[i].item->key;
        if (int rc = resolve_definition(i, key ? key : "")) return rc;
      }
      return 0;
    }
    if (pelon_is_object(node) && node->child) return expand(node);
    return 0;
  }

  int resolve_definition(size_t index, const char *name) {
    Definition &d = defs_[index];
    if (d.state == State::kResolved) return 0;
    if (d.state == State::kResolving) {
      KIT_LOG(PELORA_LOG_ERR, "Circular definition for %s!\n", name);
      return kFail;
    }
    if (chain_ >= kMaxReferenceChain) {
      KIT_LOG(PELORA_LOG_ERR, "Definitions nested too deeply at %s!\n", name);
      return kFail;
    }
    d.state = State::kResolving;
    ++chain_;
    int rc = resolve_tree(d.item);
    --chain_;
    if (rc) return rc;
    if (!count_below(d.item, &d.items)) return kNoMemory;
    d.state = State::kResolved;
    return 0;
  }

  // Replaces every "$ref" member of object (its name compared ignoring case) by what it names.
  int expand(pelon_t *object) {
    for (;;) {
      pelon_t *ref = pelon_get_object_item_case_insensitive(object, "$ref");
      if (!ref) return 0;
      const char *text = pelon_get_string(ref);
      if (!text) {
        KIT_LOG(PELORA_LOG_ERR, "Reference is not a string!\n");
        return kFail;
      }
      // The part after the last '/'; a text without one is a name as a whole.
      const char *slash = strrchr(text, '/');
      const char *name = slash ? slash + 1 : text;
      if (strncmp(name, "PELON_", 6) == 0) {
        if (!pelon_add_string_to_object(object, "type", name)) return kNoMemory;
      } else if (int rc = inline_definition(object, name)) {
        return rc;
      }
      pelon_t *gone = pelon_detach_item_via_ptr(object, ref);
      pelon_deep_delete(&gone);
    }
  }

  // Appends copies of the members of the named definition to object.
  int inline_definition(pelon_t *object, const char *name) {
    size_t index;
    if (!find(name, &index) || !pelon_is_object(defs_[index].item)) {
      KIT_LOG(PELORA_LOG_ERR, "No definition for %s!\n", name);
      return kFail;
    }
    if (int rc = resolve_definition(index, name)) return rc;
    const Definition &d = defs_[index];
    if (d.items > kMaxInlinedItems - inlined_) {
      KIT_LOG(PELORA_LOG_ERR, "Schema too large after inlining %s!\n", name);
      return kFail;
    }
    inlined_ += d.items;
    for (const pelon_t *m = d.item->child; m; m = m->next) {
      pelon_t *copy = pelon_duplicate(m, 1);
      if (!copy) return kNoMemory;
      pelon_add_item_to_array(object, copy);
    }
    return 0;
  }

  pelon_t *root_;
  const pelon_t *defs_node_ = nullptr;
  Definition *defs_ = nullptr;
  size_t def_count_ = 0;
  Name *names_ = nullptr;
  size_t name_count_ = 0;
  int chain_ = 0;
  size_t inlined_ = 0;
};

struct KitType {
  const char *name;
  uint8_t code;
};

// The extension codes that kit type names stand for; the UTF-16 text type has no name here.
constexpr KitType kKitTypes[] = {
#define PELON_SCHEMA_KIT(name) {#name, name}
    PELON_SCHEMA_KIT(PELON_FEATURE), PELON_SCHEMA_KIT(PELON_BUFFER),
    PELON_SCHEMA_KIT(PELON_PACKET),  PELON_SCHEMA_KIT(PELON_FRAME),
    PELON_SCHEMA_KIT(PELON_TENSOR),  PELON_SCHEMA_KIT(PELON_MODEL),
    PELON_SCHEMA_KIT(PELON_PLUGIN),  PELON_SCHEMA_KIT(PELON_POINT2I),
    PELON_SCHEMA_KIT(PELON_POINT2F), PELON_SCHEMA_KIT(PELON_SIZE2D),
    PELON_SCHEMA_KIT(PELON_AREA2D),  PELON_SCHEMA_KIT(PELON_ARRAY),
#undef PELON_SCHEMA_KIT
};

int check_range(const pelon_t *schema, const pelon_t *item) {
  const double v = pelon_get_double(item);
  if (const pelon_t *maximum = member(schema, "maximum")) {
    const double bound = pelon_get_double(maximum);
    if (v > bound) {
      KIT_LOG(PELORA_LOG_ERR, "Given number %.4f is greater than maximum %.4f.\n", v, bound);
      return kFail;
    }
  }
  if (const pelon_t *minimum = member(schema, "minimum")) {
    const double bound = pelon_get_double(minimum);
    if (v < bound) {
      KIT_LOG(PELORA_LOG_ERR, "Given number %.4f is less than minimum %.4f.\n", v, bound);
      return kFail;
    }
  }
  return 0;
}

// Item-count bounds compare in 64 bits; the message shows them as int.
int as_int(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

int validate(const pelon_t *schema, const pelon_t *item, int depth);

int validate_object(const pelon_t *schema, const pelon_t *item, int depth) {
  if (!pelon_is_object(item)) return kFail;
  const pelon_t *required = member(schema, "required");
  if (pelon_is_array(required)) {
    for (const pelon_t *r = required->child; r; r = r->next) {
      const char *name = pelon_get_string(r);
      if (!name || !pelon_has_child(item, name)) {
        KIT_LOG(PELORA_LOG_ERR, "Required field missing: [%s].\n", name ? name : "(null)");
        return kFail;
      }
    }
  }
  const pelon_t *properties = member(schema, "properties");
  if (!pelon_is_object(properties)) properties = nullptr;
  if (properties) {
    for (const pelon_t *p = properties->child; p; p = p->next) {
      if (!p->key) continue;
      const pelon_t *value = member(item, p->key);
      if (value && validate(p, value, depth + 1) != 0) {
        KIT_LOG(PELORA_LOG_ERR, "Schema not match: %s!\n", p->key);
        return kFail;
      }
    }
  }
  const pelon_t *additional = member(schema, "additionalProperties");
  if (!additional) return 0;
  if (!pelon_is_bool(additional)) {
    KIT_LOG(PELORA_LOG_ERR, "additionalProperties field of schema must be a bool value.\n");
    return kFail;
  }
  if (pelon_is_true(additional)) return 0;
  for (const pelon_t *m = item->child; m; m = m->next) {
    if (!m->key || !properties || !member(properties, m->key)) {
      KIT_LOG(PELORA_LOG_ERR, 
          "Property '%s' has not been defined and the schema does not allow additional "
          "properties.\n",
          m->key ? m->key : "(null)");
      return kFail;
    }
  }
  return 0;
}

int validate_array(const pelon_t *schema, const pelon_t *item, int depth) {
  if (!pelon_is_array(item)) return kFail;
  const int n = pelon_array_size(item);
  if (const pelon_t *max_items = member(schema, "maxItems")) {
    const int64_t bound = pelon_get_int(max_items);
    if (bound < n) {
      KIT_LOG(PELORA_LOG_ERR, "Given array size is greater than max_items: [%d vs %d].\n", n, as_int(bound));
      return kFail;
    }
  }
  if (const pelon_t *min_items = member(schema, "minItems")) {
    const int64_t bound = pelon_get_int(min_items);
    if (n < bound) {
      KIT_LOG(PELORA_LOG_ERR, "Given array size is less than min_items: [%d vs %d].\n", n, as_int(bound));
      return kFail;
    }
  }
  if (const pelon_t *items = member(schema, "items")) {
    for (const pelon_t *e = item->child; e; e = e->next) {
      if (validate(items, e, depth + 1) != 0) return kFail;
    }
  }
  return 0;
}

int validate(const pelon_t *schema, const pelon_t *item, int depth) {
  if (!schema || !item) return kFail;
  if (depth > kMaxValidateDepth) {
    KIT_LOG(PELORA_LOG_ERR, "Schema nested too deeply!\n");
    return kFail;
  }

  // One combinator decides alone, in this precedence; one that is not an Array is passed over.
  enum { kAll, kAny, kOne } mode = kAll;
  const pelon_t *list = member(schema, "allOf");
  if (!list && (list = member(schema, "anyOf"))) mode = kAny;
  if (!list && (list = member(schema, "oneOf"))) mode = kOne;
  if (pelon_is_array(list)) {
    int total = 0, matches = 0;
    for (const pelon_t *s = list->child; s; s = s->next) {
      ++total;
      if (validate(s, item, depth + 1) == 0) ++matches;
    }
    const bool ok = mode == kAll ? matches == total : mode == kAny ? matches > 0 : matches == 1;
    return ok ? 0 : kFail;
  }

  const char *type = pelon_get_string(member(schema, "type"));
  if (!type) type = "object";
  if (strcmp(type, "string") == 0) {
    if (!pelon_is_string(item)) return kFail;
    const pelon_t *allowed = member(schema, "enum");
    if (!pelon_is_array(allowed)) return 0;
    const char *text = pelon_get_string(item);
    for (const pelon_t *e = allowed->child; e; e = e->next) {
      const char *candidate = pelon_get_string(e);
      if (candidate && text && strcmp(candidate, text) == 0) return 0;
    }
    return kFail;
  }
  if (strcmp(type, "number") == 0) {
    if (!pelon_is_number(item)) return kFail;
    return check_range(schema, item);
  }
  if (strcmp(type, "integer") == 0) {
    if (!pelon_is_number(item)) return kFail;
    if (static_cast<double>(pelon_get_int(item)) != pelon_get_double(item)) return kFail;
    return check_range(schema, item);
  }
  if (strcmp(type, "boolean") == 0) return pelon_is_bool(item) ? 0 : kFail;
  if (strcmp(type, "object") == 0) return validate_object(schema, item, depth);
  if (strcmp(type, "array") == 0) return validate_array(schema, item, depth);
  for (const KitType &kit : kKitTypes) {
    if (strcmp(type, kit.name) == 0)
      return pelon_is_ext_object(item) && pelon_get_ext_type(item) == kit.code ? 0 : kFail;
  }
  KIT_LOG(PELORA_LOG_ERR, "Unsupported pelon_schema type: %s!\n", type);
  return kFail;
}

}  // namespace

pelon_t *pelon_schema_build(const char *text) {
  pelon_t *root = pelon_parse(text);
  if (!root) return nullptr;
  int rc;
  {
    Resolver resolver(root);
    rc = resolver.run();
  }
  if (rc != 0) {
    pelon_deep_delete(&root);
    KIT_LOG(PELORA_LOG_ERR, "Build pelon validator failed!\n");
    return nullptr;
  }
  return root;
}

int pelon_schema_validate(const pelon_t *schema, const pelon_t *item) {
  return validate(schema, item, 0) == 0 ? 0 : kFail;
}
