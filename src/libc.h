/*
** What tovi knows of the C library beyond POSIX, each rule named once.
** tovi answers in its own code only where that is the C library's answer;
** where C libraries differ (glibc and musl, the two tested), the rules
** below say which behaviour tovi may reproduce, and everything else is
** left to regcomp and regexec. Each is 1 where tovi relies on it.
*/
#ifndef TOVI_LIBC_H
#define TOVI_LIBC_H

#include <sys/types.h>
#include <regex.h>

#ifdef __GLIBC__
#define LIBC_GLIBC 1
#else
#define LIBC_GLIBC 0
#endif

/* regexec takes REG_STARTEND: it is told where the text starts and ends
** instead of measuring it on every call, and sees the bytes before the
** start ("^" under REG_NEWLINE then looks at the byte before). */
#if defined(REG_STARTEND) && !defined(TOVI_NO_STARTEND)
#define LIBC_STARTEND 1
#else
#define LIBC_STARTEND 0
#endif

/* A back-reference ("\1") to a group closed before it is read as glibc
** reads it; others have rules of their own for it. */
#define LIBC_BACKREF LIBC_GLIBC

/* GNU's escapes ("\w", "\s", "\]" and the like) are glibc's. */
#define LIBC_GNU_ESCAPES LIBC_GLIBC

/* "{,n}" is "{0,n}". */
#define LIBC_BRACE_NO_MIN LIBC_GLIBC

/* Quantifiers stacked ("a+*") are one repetition of another. */
#define LIBC_STACKED_REPEATS LIBC_GLIBC

/* The codeset is asked by name: a multibyte locale other than UTF-8 is
** known as one. Elsewhere (musl) every multibyte locale is UTF-8. */
#define LIBC_CODESETS LIBC_GLIBC

/* A byte that does not decode is read as a byte of its own; musl answers
** no match for a whole search that meets one, wherever it lies, which
** no byte comparison reproduces. */
#define LIBC_UNDECODABLE_BYTES LIBC_GLIBC

/* "^" and "$" inside groups and alternations give the leftmost match;
** musl's regexec gives others for "()$|()" and the like. */
#define LIBC_ANCHORS_IN_GROUPS LIBC_GLIBC

/* x{m,n} is m copies of x and then optional ones, whatever x holds and
** wherever it stands; musl's regexec gives other than the leftmost-longest
** match where such copies hold more than one atom or stand inside another
** repetition ("((b{2})*c)+" over "bc", "(..a*){1,2}" over "cbbacab"). */
#define LIBC_NESTED_COPIES LIBC_GLIBC

/* regexec's match is the leftmost-longest whatever the pattern holds;
** musl's regexec gives a later start, or what is no match at all, for
** patterns whose groups leave more than one way through them, and for
** copies ("x{m,n}") inside two repetitions: the matcher leaves those to
** it (plan.cpp's leftmost_kept). */
#define LIBC_LEFTMOST_LONGEST LIBC_GLIBC

/* A group that can match only the empty string ("()", "(b{0})") is
** unset where the match does not pass it; musl's regexec gives it an
** empty match there ("a()|c" over "c"). */
#define LIBC_EMPTY_GROUPS_UNSET LIBC_GLIBC

/* A match's captures follow glibc's rule (its set_regs: the first way in
** the pattern's order that still reaches the match's end), which the
** sift pass reproduces; musl finds them by another, so there only the
** patterns with one way through them are answered by tovi. */
#define LIBC_CAPTURE_RULE LIBC_GLIBC

/* The collation's tables are read as glibc's regexec reads them when it
** measures a collating element (nl_langinfo's _NL_COLLATE_* items):
** which bytes begin an element of more than one byte, and which those
** are. Elsewhere none is known, and none is looked for. */
#define LIBC_COLLATE_TABLES LIBC_GLIBC

/* In UTF-8, an atom's answer at a valid character beyond ASCII is its
** answer for that character alone (glibc reads the text as wide
** characters, one at a time, outside REG_ICASE): the matcher may read
** each such character whole and ask about it once. */
#define LIBC_CHARACTER_ATOMS LIBC_GLIBC

/* The dynamic linker's indirect functions choose the literal search's
** vector code (AVX2 or not) when the module is loaded. */
#define LIBC_VECTOR_CHOICE LIBC_GLIBC

#endif
