#!/usr/bin/env python3
"""The include-order check finds every kind of include that runs against the
floors, and passes a tree that keeps to them."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import check_layers  # noqa: E402

DESIGN = """# Design

Floors, highest first:

```text
  3  top/                the exports
  2  left/    right/     two folders on one floor
  1  low/                what everything may use
  0  base/               the bottom
```
"""


class Tree:
    """A small source tree in a temporary directory."""

    def __init__(self, design=DESIGN):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name
        self.write("docs/DESIGN.md", design)
        for folder in ("top", "left", "right", "low", "base"):
            os.makedirs(os.path.join(self.root, "src", folder))
        self.write("include/tormeld.h", "")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def close(self):
        self._dir.cleanup()


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def problems(self):
        return check_layers.check(self.tree.root)

    def test_a_tree_that_keeps_to_the_floors_passes(self):
        self.tree.write("src/top/a.cc", '#include "left/b.h"\n#include "base/c.h"\n'
                        '#include "tormeld.h"\n#include <cstdint>\n#include <sys/stat.h>\n')
        self.tree.write("src/left/b.h", '#include "left/d.h"\n#include "low/e.h"\n')
        self.tree.write("src/right/f.cc", '#include "low/e.h"\n')
        self.tree.write("tools/main.cc", '#include "tormeld.h"\n#include "cli.h"\n')
        self.tree.write("tools/cli.h", '#include <cstdio>\n')
        self.assertEqual(self.problems(), [])

    def test_an_include_of_a_higher_floor_fails(self):
        self.tree.write("src/low/a.cc", '#include "low/b.h"\n#include "left/c.h"\n')
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("src/low/a.cc:2", problems[0])
        self.assertIn("above it", problems[0])

    def test_an_include_within_one_floor_fails(self):
        self.tree.write("src/left/a.h", '  #  include "right/b.h"\n')
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("share floor 2", problems[0])

    def test_an_include_in_angle_brackets_is_checked_too(self):
        self.tree.write("src/base/a.h", '#include <top/b.h>\n')
        self.assertEqual(len(self.problems()), 1)

    def test_a_folder_on_no_floor_fails(self):
        os.makedirs(os.path.join(self.tree.root, "src", "extra"))
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("src/extra/ is on no floor", problems[0])

    def test_a_floor_without_its_folder_fails(self):
        os.rmdir(os.path.join(self.tree.root, "src", "right"))
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("no src/right/", problems[0])

    def test_the_tool_reaches_the_library_only_through_the_public_header(self):
        self.tree.write("tools/info.cc", '#include "tormeld.h"\n#include "low/a.h"\n')
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("tools/info.cc:2", problems[0])

    def test_an_include_without_its_folder_fails(self):
        self.tree.write("src/low/a.h", "")
        self.tree.write("src/low/b.cc", '#include "a.h"\n')
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("name the folder", problems[0])

    def test_nested_files_are_checked(self):
        self.tree.write("src/base/deep/a.cc", '#include "low/b.h"\n')
        self.assertEqual(len(self.problems()), 1)

    def test_a_picture_without_floors_is_refused(self):
        self.tree.write("docs/DESIGN.md", "# Design\n\nno picture\n")
        with self.assertRaises(SystemExit):
            self.problems()

    def test_the_repository_keeps_to_its_floors(self):
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        self.assertEqual(check_layers.check(os.path.abspath(root)), [])


if __name__ == "__main__":
    unittest.main()
