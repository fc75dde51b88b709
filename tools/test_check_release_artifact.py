#!/usr/bin/env python3
"""Proves that check_release_artifact.py rejects what must not ship.

The fixtures are real shared objects made by the C compiler and linker. Each
links, with -nostdlib, against a stub whose soname and symbol versions are
chosen here (a stub "libc.so.6" defining GLIBC_2.36, say), so the version
needs in them do not depend on the glibc of the machine running the test.
Needs a C compiler that can target i386 (cc -m32).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_release_artifact.py")
CC = os.environ.get("CC", "cc")

sys.path.insert(0, HERE)
import check_release_artifact  # noqa: E402  (beside this file)

EXPORTS = sorted(check_release_artifact.exports_in_map(check_release_artifact.EXPORT_MAP))


class Fixtures:
    def __init__(self, directory):
        self.dir = directory
        self.count = 0

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def compile(self, args):
        result = subprocess.run([CC] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)
        if result.returncode != 0:
            raise AssertionError("fixture build failed: %s\n%s" % (" ".join(args), result.stdout))

    def stub(self, soname, versions, bits=32):
        """A library named soname; versions maps each version node to the functions it defines."""
        self.count += 1
        source = "".join("int %s(void) { return 0; }\n" % fn for fns in versions.values() for fn in fns)
        source = source or "int unversioned_fn(void) { return 0; }\n"
        script, previous = "", ""
        for node, fns in versions.items():
            script += "%s { global: %s; }%s;\n" % (node, "; ".join(fns), " " + previous if previous else "")
            previous = node
        out_dir = self.path("stub%d" % self.count)
        os.mkdir(out_dir)
        c = self.write("stub%d.c" % self.count, source)
        vs = self.write("stub%d.map" % self.count, script)
        out = os.path.join(out_dir, soname)
        self.compile(["-m%d" % bits, "-shared", "-fPIC", "-nostdlib", "-o", out, c, "-Wl,-soname," + soname]
                     + (["-Wl,--version-script=" + vs] if versions else []))
        return out

    def plugin(self, exports=EXPORTS, calls=(), libs=(), hidden=(), bits=32, version_text=None, debug=False):
        """A plugin-like library that defines exports, calls functions of libs, and keeps hidden ones local."""
        self.count += 1
        source = "".join("int %s(void);\n" % fn for fn in calls)
        if version_text is not None:
            source += "__attribute__((used)) static const char version_text[] = \"%s\";\n" % version_text
        source += "".join("__attribute__((visibility(\"hidden\"))) int %s(void) { return 1; }\n" % fn
                          for fn in hidden)
        body = " + ".join(["0"] + ["%s()" % fn for fn in list(calls) + list(hidden)])
        source += "".join("int %s(void) { return %s; }\n" % (fn, body) for fn in exports)
        c = self.write("plugin%d.c" % self.count, source)
        vs = self.write("plugin%d.map" % self.count,
                        "{ global: %s; local: *; };\n" % "; ".join(exports) if exports else "{ local: *; };\n")
        out = self.path("plugin%d.so" % self.count)
        self.compile(["-m%d" % bits, "-shared", "-fPIC", "-nostdlib", "-Wl,--build-id", "-o", out, c,
                      "-Wl,--version-script=" + vs] + (["-g"] if debug else []) + list(libs))
        return out

    def split(self, library):
        """The shipped pair made as the release makes it: (stripped library, debug file beside it)."""
        debug = library + ".debug"
        stripped = library + ".stripped"
        objcopy = os.environ.get("OBJCOPY", "objcopy")
        for args in (["--only-keep-debug", library, debug],
                     ["--strip-unneeded", "--add-gnu-debuglink=" + os.path.basename(debug), library, stripped]):
            result = subprocess.run([objcopy] + args, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    universal_newlines=True)
            if result.returncode != 0:
                raise AssertionError("objcopy %s failed:\n%s" % (" ".join(args), result.stdout))
        return stripped, debug


def run_checker(library, *extra):
    result = subprocess.run([sys.executable, CHECKER, library] + list(extra), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    return result.returncode, result.stdout


class CheckerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-checker-test.")
        cls.fx = Fixtures(cls.tmp)
        cls.libc = cls.fx.stub("libc.so.6", {
            "GLIBC_2.0": ["c_old"],
            "GLIBC_2.1.3": ["c_213"],
            "GLIBC_2.9": ["c_29"],
            "GLIBC_2.18": ["c_218"],
            "GLIBC_2.36": ["c_236"],
            "GLIBC_PRIVATE": ["c_private"],
        })

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assertPasses(self, library, *extra):
        code, out = run_checker(library, *extra)
        self.assertEqual(code, 0, out)
        self.assertIn("OK:", out)
        return out

    def assertFails(self, library, reason, code=1, *extra):
        got, out = run_checker(library, *extra)
        self.assertEqual(got, code, out)
        self.assertIn(reason, out)
        self.assertNotIn("OK:", out)
        return out

    def test_good_library_passes_and_reports_highest_version(self):
        lib = self.fx.plugin(calls=["c_old", "c_29", "c_218"], libs=[self.libc])
        out = self.assertPasses(lib)
        self.assertIn("highest GLIBC version needed: GLIBC_2.18", out)
        self.assertIn("NEEDED: libc.so.6", out)
        self.assertIn("exports: 13", out)

    def test_versions_compare_as_numbers_not_text(self):
        # As text "2.9" sorts after "2.18", and "2.1.3" after "2.0".
        lib = self.fx.plugin(calls=["c_29", "c_213"], libs=[self.libc])
        out = self.assertPasses(lib, "--max-glibc", "2.9")
        self.assertIn("highest GLIBC version needed: GLIBC_2.9", out)
        out = self.assertPasses(self.fx.plugin(calls=["c_213", "c_old"], libs=[self.libc]), "--max-glibc", "2.1.3")
        self.assertIn("GLIBC_2.1.3", out)

    def test_newer_glibc_need_fails(self):
        lib = self.fx.plugin(calls=["c_218", "c_236"], libs=[self.libc])
        out = self.assertFails(lib, "needs GLIBC_2.36 from libc.so.6, newer than GLIBC_2.18")
        self.assertIn("highest GLIBC version needed: GLIBC_2.36", out)

    def test_limit_is_a_parameter(self):
        lib = self.fx.plugin(calls=["c_218"], libs=[self.libc])
        code, out = run_checker(lib, "--max-glibc", "2.17")
        self.assertEqual(code, 1, out)
        self.assertIn("newer than GLIBC_2.17", out)

    def test_private_glibc_version_fails(self):
        lib = self.fx.plugin(calls=["c_private"], libs=[self.libc])
        self.assertFails(lib, "needs version GLIBC_PRIVATE")

    def test_cxx_runtime_dependency_fails(self):
        libstdcxx = self.fx.stub("libstdc++.so.6", {"GLIBCXX_3.4": ["cxx_fn"]})
        lib = self.fx.plugin(calls=["c_old", "cxx_fn"], libs=[self.libc, libstdcxx])
        out = self.assertFails(lib, "needs libstdc++.so.6")
        self.assertIn("needs version GLIBCXX_3.4", out)

    def test_unversioned_foreign_library_fails(self):
        libgcc = self.fx.stub("libgcc_s.so.1", {})
        lib = self.fx.plugin(libs=["-Wl,--no-as-needed", libgcc])
        self.assertFails(lib, "needs libgcc_s.so.1")

    def test_missing_export_fails(self):
        lib = self.fx.plugin(exports=[e for e in EXPORTS if e != "jsonSetString"])
        self.assertFails(lib, "missing exports: jsonSetString")

    def test_extra_export_fails(self):
        lib = self.fx.plugin(exports=EXPORTS + ["Plugin_Helper"])
        self.assertFails(lib, "unexpected exports: Plugin_Helper")

    def test_exports_are_the_names_of_the_export_map(self):
        self.assertEqual(len(EXPORTS), 13, EXPORTS)
        self.assertIn("httpget", EXPORTS)
        shorter = self.fx.write("shorter.map", "{\n  global:\n    OnInit; OnFrame;\n  local:\n    *;\n};\n")
        lib = self.fx.plugin(exports=["OnInit", "OnFrame"])
        self.assertPasses(lib, "--exports-map", shorter)
        self.assertFails(lib, "missing exports: OnExitLevel OnInfoRequest httpGetJson")

    def test_map_reader_takes_only_global_names(self):
        path = self.fx.write("several.map", "{\n global: first; second;\n   third;\n local: hidden; *;\n};\n")
        self.assertEqual(check_release_artifact.exports_in_map(path), {"first", "second", "third"})

    def test_map_listing_nothing_is_an_error(self):
        empty = self.fx.write("empty.map", "{ local: *; };\n")
        code, out = run_checker(self.fx.plugin(), "--exports-map", empty)
        self.assertEqual(code, 2, out)
        self.assertIn("lists no exports", out)

    def test_symbols_prints_what_was_read_and_checks_nothing(self):
        lib = self.fx.plugin(exports=["OnInit", "Extra"], calls=["c_236"], hidden=["internal_helper"],
                             libs=[self.libc])
        code, out = run_checker(lib, "--symbols")
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(out.splitlines()), sorted([
            "elf-type 3", "elf-machine 3", "needed libc.so.6", "exports Extra", "exports OnInit", "imports c_236"]))

    def test_symbols_of_a_bad_file_fail(self):
        path = self.fx.write("not-elf.so", "text\n")
        code, out = run_checker(path, "--symbols")
        self.assertEqual(code, 2, out)
        self.assertIn("not an ELF file", out)

    def test_hidden_and_undefined_symbols_are_not_exports(self):
        lib = self.fx.plugin(calls=["c_old"], hidden=["internal_helper"], libs=[self.libc])
        self.assertPasses(lib)

    def shipped_pair(self, version_text="velmora-http-plugin 9.9.9 (commit 0123456789ab)"):
        return self.fx.split(self.fx.plugin(calls=["c_old"], libs=[self.libc], version_text=version_text, debug=True))

    def test_stripped_library_linked_to_its_debug_file_passes(self):
        stripped, debug = self.shipped_pair()
        out = self.assertPasses(stripped, "--debug-file", debug)
        self.assertIn("version string: velmora-http-plugin 9.9.9 (commit 0123456789ab)", out)
        self.assertIn("debug link: %s (CRC 0x" % os.path.basename(debug), out)

    def test_unstripped_library_fails_as_shipped(self):
        library = self.fx.plugin(calls=["c_old"], libs=[self.libc], version_text="velmora-http-plugin 1", debug=True)
        _stripped, debug = self.fx.split(library)
        out = self.assertFails(library, "not stripped: it still has .debug_", 1, "--debug-file", debug)
        self.assertIn("no .gnu_debuglink section", out)

    def test_debug_file_of_another_build_fails(self):
        stripped, _debug = self.shipped_pair()
        _other_stripped, other_debug = self.shipped_pair(version_text="velmora-http-plugin 9.9.9 (commit other)")
        os.replace(other_debug, stripped + ".debug")
        out = self.assertFails(stripped, "the CRC in .gnu_debuglink does not match", 1, "--debug-file",
                               stripped + ".debug")
        self.assertIn("its build ID differs", out)

    def test_debug_file_under_another_name_fails(self):
        stripped, debug = self.shipped_pair()
        renamed = self.fx.path("renamed.debug")
        shutil.copyfile(debug, renamed)
        self.assertFails(stripped, ".gnu_debuglink names", 1, "--debug-file", renamed)

    def test_debug_file_without_debug_information_fails(self):
        stripped, debug = self.fx.split(self.fx.plugin(calls=["c_old"], libs=[self.libc],
                                                       version_text="velmora-http-plugin 1"))
        self.assertFails(stripped, "holds no debug information", 1, "--debug-file", debug)

    def test_shipped_library_without_a_version_string_fails(self):
        stripped, debug = self.shipped_pair(version_text="no name here")
        self.assertFails(stripped, "no version string", 1, "--debug-file", debug)

    def test_64_bit_library_is_rejected(self):
        lib = self.fx.plugin(bits=64)
        self.assertFails(lib, "not ELF32", code=2)

    def test_non_elf_file_is_rejected(self):
        path = self.fx.write("not-a-library.so", "#!/bin/sh\n")
        self.assertFails(path, "not an ELF file", code=2)

    def test_truncated_file_is_rejected_without_a_traceback(self):
        lib = self.fx.plugin(calls=["c_old"], libs=[self.libc])
        with open(lib, "rb") as f:
            head = f.read(300)
        path = self.fx.path("truncated.so")
        with open(path, "wb") as f:
            f.write(head)
        out = self.assertFails(path, "FAIL:", code=2)
        self.assertNotIn("Traceback", out)


def main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CheckerTest)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    print("checker: %d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
