#!/usr/bin/env python3
"""The header check finds every declaration without its comment, and passes
a header whose declarations all have one."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import check_header_comments  # noqa: E402

DOCUMENTED = """/* Section. */

/* Does one thing; returns 0. */
KW_EXPORT int32_t KWONE(ProcessData* pd);
/* Does a second thing over
 * two lines. */
KW_EXPORT int32_t KWTWO(ProcessData* pd, FileBlock* fb,
                        int32_t* out);
/* A callback; returns true. */
typedef uint8_t (*KWHook)(void* block);
typedef struct Plain Plain;
"""


class UndocumentedTest(unittest.TestCase):
    def test_a_header_whose_declarations_all_have_a_comment_passes(self):
        self.assertEqual(check_header_comments.undocumented(DOCUMENTED), [])

    def test_a_function_without_a_comment_is_named(self):
        text = DOCUMENTED + "\nKW_EXPORT int32_t KWTHREE(ProcessData* pd);\n"
        self.assertEqual(check_header_comments.undocumented(text), [(13, "KWTHREE")])

    def test_a_function_after_another_declaration_is_named(self):
        text = DOCUMENTED.replace("/* Does one thing; returns 0. */\n", "")
        self.assertEqual(check_header_comments.undocumented(text), [(3, "KWONE")])

    def test_a_callback_type_without_a_comment_is_named(self):
        text = DOCUMENTED.replace("/* A callback; returns true. */\n", "")
        self.assertEqual(check_header_comments.undocumented(text), [(9, "KWHook")])

    def test_a_comment_ending_lines_before_does_not_count(self):
        text = DOCUMENTED.replace("/* Section. */\n\n/* Does one thing; returns 0. */\n",
                                  "/* Section. */\n\n")
        self.assertEqual(check_header_comments.undocumented(text), [(3, "KWONE")])

    def test_the_library_header_passes(self):
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        self.assertEqual(check_header_comments.main(["check", root]), 0)


if __name__ == "__main__":
    unittest.main()
