#!/usr/bin/env python3
"""Writes the man pages smbus(1) and smbus-sim(1) from the programs' own help.

smbus(1) is the tool in both fronts (smbus.efi in the UEFI Shell, smbus-sim on
a virtual board): its commands are the usage table the tool prints
(`smbus-sim help`), one entry per verb. smbus-sim(1) is the host program: its
options, board commands, expectations and exit status are what
`smbus-sim --help` prints before that table, and it lists the verbs' usage
lines from the same table. Nothing of the verbs or options is kept here, so a
verb or option added to a table is in the pages at the next build; what this
file adds is the frame (names, the two fronts, files, see also).

    make-man-pages.py --tool BUILD/Tools/smbus-sim --out DIR

writes DIR/smbus.1 and DIR/smbus-sim.1, and with --gzip their compressed
copies (smbus.1.gz, ...) as a package installs them. A help text whose shape
this script does not know stops the build with the line it could not place.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys


class HelpError(Exception):
    pass


# ---------------------------------------------------------------------------
# roff


def escape(text):
    """Plain text as roff text: backslashes and minus signs escaped (options
    stay ASCII hyphens, which man pages are searched and copied by)."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def text_line(text):
    """One input line of running text; a leading dot or quote would be read
    as a request."""
    text = escape(text.strip())
    return "\\&" + text if text[:1] in (".", "'") else text


OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
PLACEHOLDER = re.compile(r"\b[A-Z][A-Z0-9_]*\b")


def usage_line(text):
    """A usage line: the command's name and its options in bold, the words to
    replace (ADDR, FILE...) in italics, the rest as it stands."""
    out = []
    at = 0
    name = re.match(r"[a-z][\w-]*", text)
    if name:
        out.append("\\fB%s\\fR" % escape(name.group(0)))
        at = name.end()
    while at < len(text):
        found = [m for m in (OPTION.search(text, at), PLACEHOLDER.search(text, at)) if m]
        if not found:
            out.append(escape(text[at:]))
            break
        first = min(found, key=lambda m: m.start())
        out.append(escape(text[at : first.start()]))
        out.append("\\f%s%s\\fR" % ("B" if first.re is OPTION else "I", escape(first.group(0))))
        at = first.end()
    line = "".join(out)
    return "\\&" + line if line[:1] in (".", "'") else line


# ---------------------------------------------------------------------------
# The tool's usage table (`smbus-sim help`): a heading paragraph, then per
# verb its usage line indented by two and its explanation indented by six,
# then notes indented by two.


def parse_tool_usage(text):
    lines = text.rstrip("\n").split("\n")
    heading = []
    while lines and not lines[0].startswith(" "):
        heading.append(lines.pop(0))
    verbs = []  # (usage line, [explanation lines])
    notes = []
    for index, line in enumerate(lines):
        if line.startswith("      "):
            if not verbs or notes:
                raise HelpError("an explanation without its usage line: %r" % line)
            verbs[-1][1].append(line.strip())
        elif line.startswith("  ") and line[2:3] != " ":
            following = lines[index + 1] if index + 1 < len(lines) else ""
            if following.startswith("      ") and not notes:
                verbs.append((line.strip(), []))
            else:
                notes.append(line.strip())
        else:
            raise HelpError("a usage line of unknown shape: %r" % line)
    if not heading or not verbs:
        raise HelpError("the usage table has no heading or no verbs")
    return heading, verbs, notes


# ---------------------------------------------------------------------------
# smbus-sim's own help: blocks apart by blank lines; in a block, paragraphs
# (lines at the margin), items (a term indented by two, its description
# after it in a column or on the lines below, indented deeper) and examples
# (a line indented by two with nothing below it).


def split_term(line, column):
    """An item's first line as (term, description): apart at two or more
    spaces, or at the block's description column."""
    body = line[2:]
    gap = re.search(r"\S(\s{2,})(?=\S)", body)
    if gap:
        return body[: gap.start(1)], body[gap.end(1) :]
    if column and len(line) > column and line[column - 1] == " " and line[column] != " ":
        return line[2 : column - 1].rstrip(), line[column:]
    return body.rstrip(), ""


def parse_block(lines):
    deeper = [len(line) - len(line.lstrip()) for line in lines if line.startswith("   ")]
    column = min(deeper) if deeper else 0
    elements = []  # ("para", [lines]) | ("item", term, [lines]) | ("example", line)
    for index, line in enumerate(lines):
        if not line.startswith(" "):
            if elements and elements[-1][0] == "para":
                elements[-1][1].append(line)
            else:
                elements.append(("para", [line]))
        elif line.startswith("   "):
            if not elements or elements[-1][0] != "item":
                raise HelpError("a description without its term: %r" % line)
            elements[-1][2].append(line.strip())
        else:
            following = lines[index + 1] if index + 1 < len(lines) else ""
            term, description = split_term(line, column)
            if description or following.startswith("   "):
                elements.append(("item", term, [description] if description else []))
            else:
                elements.append(("example", line.strip()))
    return elements


def parse_sim_help(text, tool_usage):
    if not text.endswith(tool_usage):
        raise HelpError("smbus-sim --help does not end with the tool's usage table")
    own = text[: len(text) - len(tool_usage)].strip("\n")
    blocks = [block.split("\n") for block in re.split(r"\n\s*\n", own)]
    first = blocks.pop(0)
    if not first[0].startswith("usage: "):
        raise HelpError("smbus-sim --help does not start with its usage line")
    return first[0][len("usage: ") :], first[1:], [parse_block(block) for block in blocks]


def render_elements(elements):
    out = []
    for element in elements:
        if element[0] == "para":
            out.append(".PP")
            out.extend(text_line(line) for line in element[1])
        elif element[0] == "item":
            out.append(".TP")
            out.append(usage_line(element[1]))
            out.extend(text_line(line) for line in element[2])
        else:
            out.extend([".PP", ".RS", ".EX", escape(element[1]), ".EE", ".RE"])
    return out


# ---------------------------------------------------------------------------
# The pages


def header(name, title, version):
    return [
        '.TH %s 1 "" "%s" "User Commands"' % (name.upper(), escape(version)),
        # Left-aligned and unhyphenated (HY: the paragraph macros hyphenate
        # again otherwise): a name or option split at a line's end could not
        # be searched for or copied.
        ".ad l",
        ".nr HY 0",
        ".nh",
        ".SH NAME",
        "%s \\- %s" % (escape(name), title),
    ]


def verb_summary(verbs):
    out = [".RS"]
    for index, (usage, _) in enumerate(verbs):
        if index:
            out.append(".br")
        out.append(usage_line(usage))
    out.append(".RE")
    return out


def smbus_page(usage, version):
    heading, verbs, notes = parse_tool_usage(usage)
    joined = " ".join(notes)
    status = re.search(r"Exit status: [^.]*\.", joined)
    if status:
        joined = (joined[: status.start()] + joined[status.end() :]).strip()
    page = header("smbus", "SMBus commands over EFI_SMBUS_HC_PROTOCOL", version)
    page += [
        ".SH SYNOPSIS",
        ".B smbus",
        "\\fICOMMAND\\fR [\\fIARGUMENT\\fR...] [\\fB\\-\\-json\\fR] [\\fB\\-y\\fR] [\\fB\\-b\\fR]",
        ".br",
        ".B smbus-sim",
        "[\\fIOPTION\\fR...] \\fICOMMAND\\fR [\\fB;\\fR \\fICOMMAND\\fR...]",
        ".SH DESCRIPTION",
        ".B smbus",
        "runs SMBus transactions through the firmware's EFI_SMBUS_HC_PROTOCOL, in",
        "the manner of the Linux i2c tools. It has two fronts with the same",
        "commands:",
        ".B smbus.efi",
        "is a UEFI Shell application that finds the protocol with LocateProtocol",
        "and prints on the console, and",
        ".BR smbus-sim (1)",
        "runs the commands on a virtual board with the SMBus driver booted on it.",
    ]
    page.append(".SH COMMANDS")
    page += [text_line(line) for line in heading]
    for synopsis, explanation in verbs:
        page += [".TP", usage_line(synopsis)] + [text_line(line) for line in explanation]
    if joined:
        page += [".SH CONVENTIONS", text_line(joined)]
    page.append(".SH EXIT STATUS")
    if status:
        page.append(text_line(status.group(0)))
    page += [
        "In the UEFI Shell the status is the shell's",
        ".B %lasterror%",
        "(SHELL_SUCCESS, SHELL_LOAD_ERROR, SHELL_INVALID_PARAMETER).",
        ".SH FILES",
        ".TP",
        ".I share/pch\\-smbus/uefi*/smbus.efi",
        "the UEFI Shell application, in each image set under the installation",
        "prefix; the Debian package installs under",
        ".IR /usr .",
        ".TP",
        ".I share/pch\\-smbus/uefi*/smbus.man",
        "its help file: the UEFI Shell shows it for",
        ".BR \"smbus \\-?\" .",
        ".SH SEE ALSO",
        ".BR smbus\\-sim (1),",
        ".IR share/doc/pch\\-smbus/README.md .",
    ]
    return page


def smbus_sim_page(help_text, usage, version):
    synopsis, description, blocks = parse_sim_help(help_text, usage)
    _, verbs, _ = parse_tool_usage(usage)
    title = description[0].rstrip(".") if description else "the smbus commands on a virtual board"
    title = title[:1].lower() + title[1:]
    sections = {"OPTIONS": [], "COMMANDS": [], "EXIT STATUS": []}
    for elements in blocks:
        lead = elements[0][1][0] if elements and elements[0][0] == "para" else ""
        if lead.startswith("Options"):
            sections["OPTIONS"] += render_elements(elements)
        elif lead.startswith("Exit status"):
            sections["EXIT STATUS"] += render_elements(elements)
        else:
            sections["COMMANDS"] += render_elements(elements)
    page = header("smbus-sim", escape(title), version)
    page += [".SH SYNOPSIS", usage_line(synopsis), ".SH DESCRIPTION"]
    page += [text_line(line) for line in description]
    page += [
        "The driver, the firmware services it stands on and the board's devices",
        "are simulated; a script run here runs unchanged in the UEFI Shell with",
        ".BR smbus (1),",
        "since the commands are the same.",
        ".SH OPTIONS",
    ]
    page += sections["OPTIONS"]
    page += [".SH COMMANDS"] + sections["COMMANDS"]
    page += [".PP", "The commands of", ".BR smbus (1),", "described there:"] + verb_summary(verbs)
    page += [".SH EXIT STATUS"] + sections["EXIT STATUS"][1:]
    page += [
        ".SH BOARD FILES",
        "A board file is a JSON object naming the board's devices (EEPROMs and",
        "SPD, sensors, regulators, a BMC, ARP and host-notify devices, faults)",
        "and the driver's settings;",
        ".B \\-\\-default\\-board",
        "prints the built-in one. The format is described in",
        ".IR share/doc/pch\\-smbus/boards.md .",
        ".SH FILES",
        ".TP",
        ".I share/pch\\-smbus/boards/*.json",
        "the board files shipped, under the installation prefix (the Debian",
        "package installs under",
        ".IR /usr ).",
        ".TP",
        ".I share/pch\\-smbus/uefi*/",
        "the driver images and",
        ".BR smbus.efi ,",
        "which",
        ".B \\-\\-load",
        "also runs here.",
        ".SH SEE ALSO",
        ".BR smbus (1),",
        ".IR share/doc/pch\\-smbus/README.md ,",
        ".IR share/doc/pch\\-smbus/serve.md .",
    ]
    return page


def run(tool, *arguments):
    done = subprocess.run([tool, *arguments], capture_output=True, text=True, check=False)
    if done.returncode != 0 or not done.stdout:
        raise HelpError("%s %s failed (%d): %s" % (tool, " ".join(arguments), done.returncode, done.stderr.strip()))
    return done.stdout


def write(path, lines, compress):
    text = "\n".join(lines) + "\n"
    with open(path, "w", newline="\n") as out:
        out.write(text)
    if compress:
        # No name and no time in the header: the same page, the same bytes.
        with open(path + ".gz", "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as out:
            out.write(text.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the smbus-sim program")
    parser.add_argument("--out", required=True, help="the directory to write the pages to")
    parser.add_argument("--gzip", action="store_true", help="also write PAGE.gz beside each page")
    options = parser.parse_args()
    try:
        usage = run(options.tool, "help")
        help_text = run(options.tool, "--help")
        version = "pch-smbus " + run(options.tool, "-v").split("\n")[0].split(" ")[-1]
        pages = {"smbus.1": smbus_page(usage, version), "smbus-sim.1": smbus_sim_page(help_text, usage, version)}
    except HelpError as error:
        print("make-man-pages: %s" % error, file=sys.stderr)
        return 1
    os.makedirs(options.out, exist_ok=True)
    for name, lines in pages.items():
        write(os.path.join(options.out, name), lines, options.gzip)
    return 0


if __name__ == "__main__":
    sys.exit(main())
