/*
** Reading a pattern's text for its literal shortcuts. The reading is
** deliberately narrow: only what every C library's regcomp reads the same
** way counts as a literal byte (an ordinary character, or one of the
** special characters escaped), and anything it does not fully understand
** gives no shortcut rather than a guess. No Lua call happens here.
*/
#include "literal.h"

#include <sys/types.h>
#include <langinfo.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* What an atom of the pattern is. */
enum Atom {
  ATOM_LITERAL, /* bytes that match themselves */
  ATOM_OTHER,   /* anything else that stands as an atom: ".", a bracket
                ** expression, a group, "\w", "\<" and the like */
  ATOM_ANCHOR,  /* "^" or "$" */
  ATOM_BAR,     /* "|" */
  ATOM_UNKNOWN  /* what this reading does not take on: no shortcut */
};

/* The pattern being read, and how the locale and flags read it. */
struct Scan {
  const char *s;
  size_t n;
  bool multibyte; /* a UTF-8 locale: characters of more than one byte */
  bool newline;   /* REG_NEWLINE */
};

/* A run of literal bytes that a match must hold one after another; cut
** when it outgrew the room, so that it holds the run's first bytes. */
struct Run {
  size_t len;
  bool cut;
  char b[LIT_PIECE_MAX];
};

static void run_add(Run *r, const char *p, size_t n) {
  if (r->cut) return;
  if (r->len + n > LIT_PIECE_MAX) {
    r->cut = true;
    return;
  }
  memcpy(r->b + r->len, p, n);
  r->len += n;
}

/* Past the bracket expression opening at s[i], or 0. A "]" first (after
** an optional "^") is a member; "[:", "[." and "[=" open a class, a
** collating symbol or an equivalence class, closed by ":]", ".]", "=]". */
static size_t literal_skip_bracket(const char *s, size_t i, size_t n) {
  i++;
  if (i < n && s[i] == '^') i++;
  if (i < n && s[i] == ']') i++;
  while (i < n && s[i] != ']') {
    if (s[i] == '[' && i + 1 < n && (s[i + 1] == ':' || s[i + 1] == '.' || s[i + 1] == '=')) {
      char d = s[i + 1];
      size_t j = i + 2;
      while (j + 1 < n && !(s[j] == d && s[j + 1] == ']')) j++;
      if (j + 1 >= n) return 0;
      i = j + 2;
    } else {
      i++;
    }
  }
  return i < n ? i + 1 : 0;
}

/* Past the group opening at s[i], or 0; also 0 for a back-reference
** inside, which leaves the whole pattern to regexec. */
static size_t literal_skip_group(const char *s, size_t i, size_t n) {
  int depth = 0;
  while (i < n) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9') return 0;
      i += 2;
      continue;
    }
    if (c == '[') {
      i = literal_skip_bracket(s, i, n);
      if (i == 0) return 0;
      continue;
    }
    if (c == '(') depth++;
    else if (c == ')' && --depth == 0) return i + 1;
    i++;
  }
  return 0;
}

/* The atom at s[i], read up to n: its kind, where it ends (*next), and
** for a literal its bytes (*p, *len). */
static Atom literal_atom(const Scan *sc, size_t i, size_t n, const char **p, size_t *len, size_t *next) {
  const char *s = sc->s;
  unsigned char c = static_cast<unsigned char>(s[i]);
  *next = i + 1;
  switch (c) {
    case '|': return ATOM_BAR;
    case '^': case '$': return ATOM_ANCHOR;
    case '.': case ']': case '}': return ATOM_OTHER;
    case '[': *next = literal_skip_bracket(s, i, n); return *next != 0 ? ATOM_OTHER : ATOM_UNKNOWN;
    case '(': *next = literal_skip_group(s, i, n); return *next != 0 ? ATOM_OTHER : ATOM_UNKNOWN;
    /* an unmatched ")" is an ordinary character to glibc alone; a
    ** quantifier with nothing before it is an error or a literal */
    case ')': case '*': case '+': case '?': case '{': return ATOM_UNKNOWN;
    case '\\': {
      if (i + 1 >= n) return ATOM_UNKNOWN;
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      /* back-references, and an escaped byte of a longer character */
      if ((d >= '0' && d <= '9') || d >= 0x80) return ATOM_UNKNOWN;
      *next = i + 2;
      if (strchr(".[\\()*+?{|^$", d) == nullptr) return ATOM_OTHER; /* "\w", "\<", "\b", ... */
      *p = s + i + 1;
      *len = 1;
      return ATOM_LITERAL;
    }
    case '\n':
      if (sc->newline) return ATOM_UNKNOWN;
      break;
    default:
      break;
  }
  *len = 1;
  if (c >= 0x80 && sc->multibyte) {
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t k = mbrlen(s + i, n - i, &st);
    if (k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) return ATOM_UNKNOWN;
    *len = k;
  }
  *p = s + i;
  *next = i + *len;
  return ATOM_LITERAL;
}

/* What repeats the atom ending at s[i]: 0 nothing, 1 a quantifier that
** allows none ("*", "?", "{0,...}"), 2 one that asks for at least one;
** -1 for one this reading does not take on (stacked quantifiers, an
** interval it cannot read). *next is past it. */
static int literal_quantifier(const char *s, size_t n, size_t i, size_t *next) {
  *next = i;
  if (i >= n) return 0;
  int q;
  if (s[i] == '*' || s[i] == '?') {
    q = 1;
    i++;
  } else if (s[i] == '+') {
    q = 2;
    i++;
  } else if (s[i] == '{') {
    size_t d = ++i;
    unsigned least = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++)
      if (least < 1000) least = least * 10 + static_cast<unsigned>(s[i] - '0');
    bool counted = i > d;
    if (i < n && s[i] == ',') {
      for (i++; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
      }
    } else if (!counted) {
      return -1;
    }
    if (i >= n || s[i] != '}') return -1;
    i++;
    q = counted && least >= 1 ? 2 : 1;
  } else {
    return 0;
  }
  if (i < n && strchr("*+?{", s[i]) != nullptr) return -1;
  *next = i;
  return q;
}

/*
** A whole pattern that is literal alternatives, "GET|POST" or "(a|b|c)",
** or one group of a literal, "(abc)": into lit, true. A plain sequence
** without "|" is left to literal_sequence.
*/
static bool literal_alternation(Literal *lit, const Scan *sc) {
  const char *s = sc->s;
  size_t i = 0, n = sc->n;
  bool grouped = false;
  if (s[0] == '(') {
    if (literal_skip_group(s, 0, n) != n) return false;
    grouped = true;
    i = 1;
    n--; /* the inside, before the closing ")" */
  }
  size_t used = 0, cur = 0;
  unsigned nalt = 0;
  for (;;) {
    if (i == n || s[i] == '|') {
      if (cur == 0) return false; /* an empty alternative matches anywhere */
      lit->off[nalt] = static_cast<unsigned char>(used - cur);
      lit->len[nalt] = static_cast<unsigned char>(cur);
      nalt++;
      if (i == n) break;
      if (nalt == LIT_MAXALT) return false;
      cur = 0;
      i++;
      continue;
    }
    const char *p = nullptr;
    size_t len = 0, next, after;
    if (literal_atom(sc, i, n, &p, &len, &next) != ATOM_LITERAL) return false;
    if (literal_quantifier(s, n, next, &after) != 0) return false;
    if (used + len > LIT_PIECE_MAX) return false;
    memcpy(lit->bytes + used, p, len);
    used += len;
    cur += len;
    i = next;
  }
  if (!grouped && nalt == 1) return false;
  lit->kind = LIT_ALT;
  lit->nalt = static_cast<unsigned char>(nalt);
  return true;
}

/* The reading of a pattern without "|" at its top level: literal runs
** outside groups, the one it begins with, and whether it is one run. */
static int literal_sequence(Literal *lit, const Scan *sc) {
  const char *s = sc->s;
  size_t n = sc->n, i = 0;
  Run cur, best, prefix;
  cur.len = best.len = prefix.len = 0;
  cur.cut = best.cut = prefix.cut = false;
  bool opening = true, pure = true;
  unsigned char anchor = LIT_FREE;
  if (s[0] == '^') {
    size_t after;
    if (literal_quantifier(s, n, 1, &after) != 0) return LIT_NONE;
    i = 1;
    pure = false;
    anchor = sc->newline ? LIT_LINE : LIT_START;
  }
  /* The run ends: the first one is what every match begins with. */
  auto end_run = [&]() {
    if (opening) prefix = cur;
    opening = false;
    if (cur.len > best.len) best = cur;
    cur.len = 0;
    cur.cut = false;
  };
  while (i < n) {
    const char *p = nullptr;
    size_t len = 0, next, after;
    Atom a = literal_atom(sc, i, n, &p, &len, &next);
    if (a == ATOM_UNKNOWN || a == ATOM_BAR) return LIT_NONE;
    int q = literal_quantifier(s, n, next, &after);
    if (q < 0 || (a == ATOM_ANCHOR && q != 0)) return LIT_NONE;
    i = after;
    if (a != ATOM_LITERAL) {
      pure = false;
      end_run();
    } else if (q == 0) {
      run_add(&cur, p, len);
    } else {
      pure = false;
      /* A byte repeated at least once ends one run and begins the next;
      ** a longer character repeats whole, so the runs end before it. */
      if (q == 2 && len == 1) run_add(&cur, p, len);
      end_run();
      if (q == 2 && len == 1) run_add(&cur, p, len);
    }
  }
  end_run();
  if (pure && !best.cut && best.len > 0) {
    lit->kind = LIT_PURE;
    lit->len[0] = static_cast<unsigned char>(best.len);
    memcpy(lit->bytes, best.b, best.len);
    return LIT_PURE;
  }
  lit->len[0] = static_cast<unsigned char>(prefix.len);
  memcpy(lit->bytes, prefix.b, prefix.len);
  if (best.len > prefix.len) {
    lit->off[1] = static_cast<unsigned char>(prefix.len);
    lit->len[1] = static_cast<unsigned char>(best.len);
    memcpy(lit->bytes + prefix.len, best.b, best.len);
  }
  if (lit->len[0] == 0 && lit->len[1] == 0 && anchor != LIT_START) return LIT_NONE;
  lit->kind = LIT_REQUIRED;
  lit->anchor = anchor;
  return LIT_REQUIRED;
}

/* How common a byte is in text, roughly (higher: more common): English
** letters in their usual order, digits and the punctuation of logs and
** code, capitals less, control bytes least. Only speed depends on it. */
static int literal_commonness(unsigned char c) {
  static const char letters[] = "zqjxkvbpygfwmucldrhsnioate";
  if (c == ' ') return 300;
  if (c >= 'a' && c <= 'z') return 150 + 4 * static_cast<int>(strchr(letters, c) - letters);
  if (c >= 'A' && c <= 'Z') return 100 + 2 * static_cast<int>(strchr(letters, c - 'A' + 'a') - letters);
  if (c >= '0' && c <= '9') return 230;
  if (c == '\n' || strchr("=:./-_,\"'[]()", c) != nullptr) return 215;
  if (c >= 0x80) return 120;
  if (c < ' ' || c == 127) return 40;
  return 90;
}

/* How many pieces lit has. */
static unsigned literal_pieces(const Literal *lit) {
  return lit->kind == LIT_ALT ? lit->nalt : lit->kind == LIT_PURE ? 1 : 2;
}

size_t literal_size(const Literal *lit) {
  size_t end = 0;
  for (unsigned k = 0; k < literal_pieces(lit); k++)
    if (static_cast<size_t>(lit->off[k]) + lit->len[k] > end) end = static_cast<size_t>(lit->off[k]) + lit->len[k];
  return offsetof(Literal, bytes) + end;
}

size_t literal_rarest(const char *p, size_t len) {
  size_t at = 0;
  int best = 1000;
  for (size_t i = 0; i < len; i++) {
    int c = literal_commonness(static_cast<unsigned char>(p[i]));
    if (c < best) {
      best = c;
      at = i;
    }
  }
  return at;
}

/* The rarest byte of each piece, for the search to look for first. */
static void literal_rare(Literal *lit) {
  unsigned n = literal_pieces(lit);
  for (unsigned k = 0; k < n; k++)
    lit->rare[k] = static_cast<unsigned char>(literal_rarest(lit->bytes + lit->off[k], lit->len[k]));
}

int literal_analyse(Literal *lit, const char *source, int cflags, const LocaleKey *key) {
  memset(lit, 0, sizeof *lit);
  /* Case folding is the locale's; a thread's own locale cannot be told
  ** apart later. */
  if ((cflags & REG_ICASE) || !key->known) return LIT_NONE;
  lit->key = *key;
  /* In UTF-8 a character's bytes never occur inside another character;
  ** in other multibyte encodings they can. Other C libraries than glibc
  ** (musl) answer no match for a whole search that meets a byte that does
  ** not decode, which no byte comparison reproduces. */
  bool multibyte = MB_CUR_MAX > 1;
#ifdef __GLIBC__
  if (multibyte && strcmp(nl_langinfo(CODESET), "UTF-8") != 0) return LIT_NONE;
#else
  if (multibyte) return LIT_NONE;
#endif
  Scan sc = {source, strlen(source), multibyte, (cflags & REG_NEWLINE) != 0};
  if (sc.n == 0) return LIT_NONE;
  int kind = LIT_ALT;
  if (!literal_alternation(lit, &sc)) {
    /* what a failed reading left */
    memset(lit->off, 0, sizeof lit->off);
    memset(lit->len, 0, sizeof lit->len);
    lit->nalt = 0;
    kind = literal_sequence(lit, &sc);
  }
  lit->kind = static_cast<unsigned char>(kind);
  if (kind != LIT_NONE) literal_rare(lit);
  return kind;
}
