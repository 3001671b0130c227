#!/usr/bin/env python3
"""The examples built in the tree: each prints examples/cities.out and leaves
no file behind.

  examples_test.py SOURCE PROGRAM...
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consumers import Consumers, Failure  # noqa: E402


def main(argv):
    source, programs = argv[1], argv[2:]
    with tempfile.TemporaryDirectory(prefix="tormeld-examples-") as work:
        checker = Consumers(source, work, dict(os.environ), None, None, None, [])
        for program in programs:
            checker.check_run(program, os.path.basename(program))
        print("\n".join(checker.report))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as e:
        print(f"examples_test: {e}", file=sys.stderr)
        sys.exit(1)
