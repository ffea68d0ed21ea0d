#!/usr/bin/env python3
"""The documentation check on a small tree: each kind of broken reference is reported at its
line, and what is clearly no repository path passes."""

import os
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class CheckDocs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "repo")
        write(os.path.join(self.root, "scripts", "run"), "#!/bin/sh\n", executable=True)
        write(os.path.join(self.root, "scripts", "lazy"), "#!/bin/sh\n")
        write(os.path.join(self.root, "src", "app", "main.cpp"), "")
        write(os.path.join(self.root, "web", "src", "ipc.ts"), "")
        write(os.path.join(self.root, "docs", "guide.md"), "# Guide\n\n## The page bridge\n\nSee [back](../README.md#top-matter).\n")
        write(os.path.join(self.tmp.name, "outside.md"), "")

    def tearDown(self):
        self.tmp.cleanup()

    def check(self, readme):
        write(os.path.join(self.root, "README.md"), textwrap.dedent(readme))
        checker = check_docs.Checker(self.root)
        checker.check_document(os.path.join(self.root, "README.md"))
        return checker.faults

    def test_what_names_nothing_fails_at_its_line(self):
        faults = self.check(
            """\
            # Top matter
            Run `scripts/run`, then `scripts/runn`.
            `scripts/lazy` exists but cannot run; `src/app/main.cc` does not exist.
            [Guide](docs/guide.md#the-page-bridge), [gone](docs/gone.md), [bad anchor](docs/guide.md#nope).
            Design notes: `../outside.md` and [there](../outside.md).
            ```sh
            cd web && npx vitest run
            SAYO_JOBS=4 scripts/bulid --fast
            cd nowhere
            ```
            ![shot](docs/shot.png)
            <img src="docs/home.png" alt="home">
            [ref]: src/app/missing.cpp

                scripts/run       # an indented code block
                scripts/gone --x
            - a list item

                `scripts/run` continues the item; scripts/gone here is prose
            """
        )
        self.assertEqual(
            faults,
            [
                "README.md:2: `scripts/runn` names nothing in the tree (scripts/runn)",
                "README.md:3: `scripts/lazy` is not executable",
                "README.md:3: `src/app/main.cc` names nothing in the tree (src/app/main.cc)",
                "README.md:4: link docs/gone.md names nothing in the tree (docs/gone.md)",
                "README.md:4: link docs/guide.md#nope: no heading #nope in docs/guide.md",
                "README.md:5: `../outside.md` lies outside the repository",
                "README.md:5: link ../outside.md leads outside the repository",
                "README.md:8: `scripts/bulid` names nothing in the tree (scripts/bulid)",
                "README.md:9: `nowhere` names nothing in the tree (nowhere)",
                "README.md:11: link docs/shot.png names nothing in the tree (docs/shot.png)",
                "README.md:12: link docs/home.png names nothing in the tree (docs/home.png)",
                "README.md:13: link src/app/missing.cpp names nothing in the tree (src/app/missing.cpp)",
                "README.md:16: `scripts/gone` names nothing in the tree (scripts/gone)",
            ],
        )

    def test_what_is_clearly_no_repository_path_passes(self):
        faults = self.check(
            """\
            # Top matter
            Options `--help` and `-h`, the setting `api_base_url`, `SAYO_LOG=info,sayo_desktop_lib=debug`,
            `x-scheme-handler/sayo`, `sayo://auth/callback?code=…`, `$XDG_CONFIG_HOME/sayo/settings.json`,
            `~/.config/sayo/settings.json`, `/usr/share/applications`, `bin/sayo`, `share/icons/{a,b}/x.png`,
            `build/tests/e2e/artifacts/`, `build-asan/`, `./build/sayo.deb`, `BM_Type/60s`, [site](https://sayo.app/docs),
            <https://example.com/a/b>, [mail](mailto:a@b.c), [here](#top-matter).
            Placeholders name their folder: `src/<module>/`, `src/app/*.cpp`, `src/{app,app}/main.cpp`,
            `web/src/…`, and `scripts/run --runs 3` runs; `cd build-asan && ctest` and `cd build/tests`.
            """
        )
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
