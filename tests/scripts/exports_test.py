#!/usr/bin/env python3
"""The list of exports: its rules refuse a list that breaks them, with the
line and the name, and what is made from a sound list says what it should."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import exports  # noqa: E402

GOOD = """# a comment
soversion 7

1     platform   WEP
557   queries    int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb,
                 int16_t* keys)  fail keys=0
558   queries    int32_t KWPEEKNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys)
                 fail keys=0
596   queries    int32_t KWDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name)  fail name=""
x     extensions int32_t KWXCHECK(ProcessData* pd, const char* name)
"""


def refusal(text):
    try:
        exports.parse(text, "list")
    except exports.ExportsError as e:
        return str(e)
    return None


class ParseTest(unittest.TestCase):
    def test_a_sound_list(self):
        soversion, items = exports.parse(GOOD, "list")
        self.assertEqual(soversion, 7)
        self.assertEqual([e.name for e in items],
                         ["WEP", "KWNROFKEYS", "KWPEEKNROFKEYS", "KWDATAFILENAME", "KWXCHECK"])
        wep, nrofkeys, _, filename, check = items
        self.assertEqual((wep.kind, wep.exported), ("platform", False))
        self.assertEqual(nrofkeys.kind, "catalogue")
        self.assertEqual(check.kind, "extension")
        self.assertEqual(nrofkeys.signature(), "int32_t KWNROFKEYS(ProcessData*, FileBlock*, int16_t*)")
        self.assertEqual(nrofkeys.declaration(),
                         "int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys)")
        self.assertEqual(nrofkeys.fails, {"keys": "0"})
        self.assertEqual(filename.fails, {"name": '""'})
        self.assertEqual(nrofkeys.pointer_type(), "int32_t (*)(ProcessData*, FileBlock*, int16_t*)")

    def test_refusals_name_the_fault(self):
        cases = [
            ("no soversion", GOOD.replace("soversion 7\n", ""), "soversion"),
            ("twice", GOOD + "600 records int32_t KWNROFKEYS(ProcessData* pd)\n", "listed twice"),
            ("ordinal taken", GOOD.replace("596 ", "557 "), "ordinal 557"),
            ("out of order", GOOD.replace("596 ", "500 "), "out of ordinal order"),
            ("peek elsewhere", GOOD.replace("558 ", "559 "), "must follow KWNROFKEYS"),
            ("peek differs", GOOD.replace("int16_t* keys)\n                 fail", "uint16_t* keys)\n                 fail"),
             "differs from KWNROFKEYS"),
            ("peek without plain", GOOD + "700 queries int32_t KWPEEKNOTHING(ProcessData* pd)\n",
             "no plain export"),
            ("unknown fail argument", GOOD.replace('fail name=""', "fail other=0"), "no argument 'other'"),
            ("fail on a value", GOOD + "700 queries int32_t KWVALUE(ProcessData* pd, int16_t v)  fail v=0\n",
             "'v' is not an out"),
            ("bad failure value", GOOD.replace('fail name=""', "fail name=7"), "failure value '7'"),
            ("extension with an ordinal", GOOD.replace("x     extensions", "900   extensions"),
             "its ordinal is x"),
            ("extension name", GOOD.replace("KWXCHECK", "KWCHECK"), "begins with KWX"),
            ("argument without a name", GOOD.replace("const char* name)", "const char*)"),
             "needs a type and a name"),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                message = refusal(text)
                self.assertIsNotNone(message, what)
                self.assertIn(expected, message)
                self.assertTrue(message.startswith("list"), message)


class MadeFilesTest(unittest.TestCase):
    def test_version_script_lists_exactly_the_exported_names(self):
        soversion, items = exports.parse(GOOD, "list")
        script = exports.version_script(soversion, items)
        self.assertIn("TORMELD_7 {", script)
        names = [line.strip().rstrip(";") for line in script.splitlines() if line.startswith("    ")]
        self.assertEqual(names, ["KWDATAFILENAME", "KWNROFKEYS", "KWPEEKNROFKEYS", "KWXCHECK", "*"])
        self.assertNotIn("WEP", script)

    def test_the_c_test_assigns_each_declared_export_to_its_type(self):
        _, items = exports.parse(GOOD, "list")
        declared = {"KWNROFKEYS": None, "KWXCHECK": None}
        text = exports.c_test(items, declared, {"ProcessData": 138})
        self.assertIn("static int32_t (*const pKWNROFKEYS)(ProcessData*, FileBlock*, int16_t*) = KWNROFKEYS;", text)
        self.assertIn("pKWXCHECK", text)
        self.assertNotIn("pKWDATAFILENAME", text)  # not declared: reported by check instead
        self.assertIn('{"ProcessData", sizeof(ProcessData), 138}', text)

    def test_the_cxx_test_checks_each_failure_value(self):
        _, items = exports.parse(GOOD, "list")
        declared = {e.name: None for e in items}
        text = exports.cxx_test(items, declared)
        self.assertIn("std::is_same_v<decltype(&KWNROFKEYS), int32_t (*)(ProcessData*, FileBlock*, int16_t*)>", text)
        self.assertIn('expectValue<int16_t>(wrong, "keys", keys, static_cast<int16_t>(0));', text)
        self.assertIn('expectEmpty(wrong, "name", name);', text)
        self.assertNotIn('{"KWXCHECK"', text)  # no failure values: not called


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.list = os.path.join(root, "exports.txt")
        self.header = os.path.join(root, "tormeld.h")
        self.api = os.path.join(root, "api")
        self.abi = os.path.join(root, "abi.txt")
        os.mkdir(self.api)
        self.write(self.list, "soversion 3\n"
                   "557 queries int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys)\n"
                   "602 queries int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id)\n")
        self.write(self.header, "/* KW_EXPORT int32_t KWOLD(void); */\n"
                   "KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb,\n"
                   "                            int16_t* keys);\n"
                   "KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id);\n")
        self.write(os.path.join(self.api, "queries.cc"),
                   "KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys) {}\n"
                   "KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb,\n"
                   "                                        int16_t* id) {}\n")
        self.write(self.abi, "soversion 3\nint32_t KWNROFKEYS(ProcessData*, FileBlock*, int16_t*)\n")

    def tearDown(self):
        self.dir.cleanup()

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self):
        return exports.check(self.list, self.header, self.api, self.abi, [])[1]

    def test_a_matching_tree_has_no_problems(self):
        self.assertEqual(self.problems(), [])

    def test_each_mismatch_is_named(self):
        header = "KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys);\n" \
                 "KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id);\n"
        cases = [
            ("missing from the header", "header",
             header.replace("KW_EXPORT int32_t KWGETINTERNALDIALOGID", "int32_t KWGETINTERNALDIALOGID"),
             "KWGETINTERNALDIALOGID: listed, but include/tormeld.h does not declare it"),
            ("declared otherwise", "header", header.replace("int16_t* keys", "uint16_t* keys"),
             "KWNROFKEYS: tormeld.h declares"),
            ("not in the list", "header", header + "KW_EXPORT void KWNEW(ProcessData* pd);\n",
             "KWNEW: declared in include/tormeld.h but not listed"),
            ("not defined in its family", "api", "",
             "KWNROFKEYS: not defined in src/api/queries.cc"),
            ("removed from the interface", "abi",
             "soversion 3\nint32_t KWNROFKEYS(ProcessData*, FileBlock*, int16_t*)\nvoid KWGONE(void)\n",
             "KWGONE: removed from the interface of soversion 3: raise soversion"),
            ("changed in the interface", "abi",
             "soversion 3\nint32_t KWNROFKEYS(ProcessData*, FileBlock*, int32_t*)\n", "raise soversion"),
            ("baseline of another soname", "abi", "soversion 2\n", "write the baseline anew"),
        ]
        for what, which, text, expected in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                path = {"header": self.header, "api": os.path.join(self.api, "queries.cc"),
                        "abi": self.abi}[which]
                self.write(path, text)
                problems = self.problems()
                self.assertTrue(any(expected in p for p in problems), (what, problems))


if __name__ == "__main__":
    unittest.main()
