#!/usr/bin/env python3
"""The layering check against small trees: each wrong include fails with the message that names
the include and the rule; the includes the table allows pass."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else None

# low <- mid <- high; side stands apart. Every tree starts from these files.
TABLE = """# target folder cmakelists deps...
lib_low low src/low/CMakeLists.txt Threads::Threads
lib_mid mid/core src/mid/core/CMakeLists.txt lib_low
lib_high high src/high/CMakeLists.txt lib_mid
lib_side side src/side/CMakeLists.txt
"""
BASE = {
    'low/low.h': '#pragma once\n',
    'low/low_internal.h': '#pragma once\n',
    'low/low.cpp': '#include "low_internal.h"\n#include "low/low.h"\n#include <vector>\n',
    'mid/core/mid.h': '#pragma once\n#include "low/low.h"\n',
    'side/side.h': '#pragma once\n',
    'high/high.cpp': '#include "mid/core/mid.h"\n#include "low/low.h"\n#include <net/if.h>\n',
}


def run(extra):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, 'src')
        for name, text in {**BASE, **extra}.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), 'w') as f:
                f.write(text)
        rules = os.path.join(root, 'layering.txt')
        with open(rules, 'w') as f:
            f.write(TABLE)
        done = subprocess.run([sys.executable, CHECKER, '--src', src, '--rules', rules],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr


class Layering(unittest.TestCase):
    def test_allowed_includes_pass(self):
        # Own folder, relative and through it, a direct and a transitive dependency, a system header.
        status, errors = run({})
        self.assertEqual((status, errors), (0, ''))

    def test_each_broken_rule_names_the_include_and_the_rule(self):
        cases = [
            ('undeclared folder', {'high/bad.cpp': '\n#include "side/side.h"\n'},
             'layering: src/high/bad.cpp:2: #include "side/side.h" reaches src/side, a folder that lib_high '
             '(src/high) does not depend on; add lib_side to the DEPS of lib_high in src/high/CMakeLists.txt, '
             'or move what both need into a folder lib_high already depends on (low, mid/core).'),
            ('a lower library reaching up', {'low/up.h': '#include <mid/core/mid.h>\n'},
             'layering: src/low/up.h:1: #include <mid/core/mid.h> reaches src/mid/core, a folder that lib_low '
             '(src/low) does not depend on; add lib_mid to the DEPS of lib_low in src/low/CMakeLists.txt, '
             'or move what both need into a folder lib_low already depends on (none).'),
            ('relative path out of the folder', {'side/rel.cpp': '#include "../low/low.h"\n'},
             'layering: src/side/rel.cpp:1: #include "../low/low.h" reaches src/low, a folder that lib_side'),
            ('another folder\'s internal header, even when declared',
             {'mid/core/peek.cpp': '#include "low/low_internal.h"\n'},
             'layering: src/mid/core/peek.cpp:1: #include "low/low_internal.h" reaches src/low/low_internal.h, '
             'an internal header of lib_low (src/low); a *_internal.h header is for its own folder only: '
             'include a public header of src/low instead, or move what lib_mid needs into one.'),
        ]
        for name, files, message in cases:
            with self.subTest(name):
                status, errors = run(files)
                self.assertEqual(status, 1)
                self.assertIn(message, errors)
                self.assertEqual(errors.count('layering: src/'), 1, errors)


if __name__ == '__main__':
    unittest.main()
