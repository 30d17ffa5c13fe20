#!/usr/bin/env python3
"""check-package.py: packs the service's Debian package from the built binary (cpack, one component,
into a folder of its own) and checks what an operator installing it gets: the files, their owners and
modes, the environment file kept as a conffile, the unit starting the packaged binary and otherwise as
shipped, its template and kivo-server-ctl, maintainer scripts that start nothing, Depends that bring every library the binary loads, and
apt accepting it on this machine; and that the operator's guide names the same packages for a
copied binary.

usage: check-package.py CPACK CPACK_CONFIG BINARY DEPLOY_DIR VERSION
"""
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def owners(paths):
    """The installed package owning each library path (one dpkg-query for all), trying each as ldd gave
    it, resolved, and across the merged /usr; a path dpkg knows no owner of is left out."""
    variants = {}
    for path in paths:
        for p in (path, os.path.realpath(path)):
            for v in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
                variants.setdefault(v, path)
    found = {}
    for line in run("dpkg-query", "-S", *variants).stdout.splitlines():
        pkgs, _, owned = line.partition(": ")
        if owned in variants:
            found.setdefault(variants[owned], pkgs.split(",")[0].split(":")[0].strip())
    return found


def names(relation_field):
    """Package names a Depends field names (alternatives included, versions and architectures left out)."""
    out = set()
    for part in re.split(r"[,|]", relation_field):
        part = part.strip()
        if part:
            out.add(re.split(r"[\s(:]", part, maxsplit=1)[0])
    return out


def closure(roots):
    """The roots and everything the installed packages' Depends, Pre-Depends and Provides bring."""
    relations = {}
    listing = run("dpkg-query", "-W", "-f=${Package}\t${Depends}, ${Pre-Depends}, ${Provides}\n").stdout
    for line in listing.splitlines():
        name, _, rel = line.partition("\t")
        relations[name] = names(rel)
    seen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        if p not in seen:
            seen.add(p)
            todo.extend(relations.get(p, set()) - seen)
    return seen


def main():
    cpack, config, binary, deploy, version = sys.argv[1:6]
    with tempfile.TemporaryDirectory(prefix="kivo-package-") as tmp:
        packed = run(cpack, "-G", "DEB", "--config", config, "-B", tmp)
        if packed.returncode != 0:
            print(packed.stdout + packed.stderr)
            return 1
        debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
        if len(debs) != 1:
            print("cpack made", debs or "no package", "\n" + packed.stdout)
            return 1
        deb = os.path.join(tmp, debs[0])
        control = run("dpkg-deb", "-f", deb).stdout
        fields = dict(re.findall(r"^([\w-]+): (.*)$", control, re.M))
        check(fields.get("Package") == "kivo-server", "Package: " + fields.get("Package", "(none)"))
        check(fields.get("Version") == version, f"Version {fields.get('Version')}, not {version}")
        check(debs[0] == f"kivo-server_{version}_{fields.get('Architecture')}.deb", "file name " + debs[0])

        # The files, owned by root; the environment file and its folder root's alone.
        listing = {}
        for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
            mode, owner, _size, _day, _time, name = line.split(None, 5)
            listing[name.lstrip(".").rstrip("/") or "/"] = (mode, owner)
        want = {
            "/usr/bin/kivo-server": "-rwxr-xr-x",
            "/usr/sbin/kivo-server-ctl": "-rwxr-xr-x",
            "/usr/lib/systemd/system/kivo-server.service": "-rw-r--r--",
            "/usr/lib/systemd/system/kivo-server@.service": "-rw-r--r--",
            "/etc/kivo/kivo-server.env": "-rw-------",
        }
        files = {n for n, (m, _) in listing.items() if not m.startswith("d")}
        check(files == set(want), f"the package holds {sorted(files)}, not {sorted(want)}")
        for name, mode in want.items():
            got = listing.get(name, ("(missing)", ""))
            check(got == (mode, "root/root"), f"{name}: {got[0]} {got[1]}, want {mode} root/root")
        for name, (mode, owner) in listing.items():
            if mode.startswith("d"):
                want_mode = "drwx------" if name == "/etc/kivo" else "drwxr-xr-x"
                check((mode, owner) == (want_mode, "root/root"), f"{name}/ is {mode} {owner}, want {want_mode} root/root")

        control_dir = os.path.join(tmp, "control")
        run("dpkg-deb", "-e", deb, control_dir)
        data_dir = os.path.join(tmp, "data")
        run("dpkg-deb", "-x", deb, data_dir)
        conffiles = open(os.path.join(control_dir, "conffiles")).read().split() if os.path.exists(
            os.path.join(control_dir, "conffiles")) else []
        check(conffiles == ["/etc/kivo/kivo-server.env"], f"conffiles: {conffiles}")
        shipped_env = open(os.path.join(deploy, "kivo-server.env")).read()
        check(open(os.path.join(data_dir, "etc/kivo/kivo-server.env")).read() == shipped_env,
              "the packaged environment file is not the shipped one")

        # The unit as shipped, except that it starts the packaged binary.
        unit = open(os.path.join(data_dir, "usr/lib/systemd/system/kivo-server.service")).read()
        shipped = open(os.path.join(deploy, "kivo-server.service")).read()
        starts = re.findall(r"^ExecStart=(\S+)", unit, re.M)
        check(starts == ["/usr/bin/kivo-server"], f"the packaged unit starts {starts}")
        check(unit == shipped.replace("ExecStart=" + (re.findall(r"^ExecStart=(\S+)", shipped, re.M) or [""])[0],
                                      "ExecStart=/usr/bin/kivo-server"),
              "the packaged unit differs from server/deploy/kivo-server.service beyond its ExecStart path")

        # The template is the same unit, each instance reading its own settings after the shared ones.
        template = open(os.path.join(data_dir, "usr/lib/systemd/system/kivo-server@.service")).read()
        check(template == unit.replace("EnvironmentFile=/etc/kivo/kivo-server.env\n",
                                       "EnvironmentFile=/etc/kivo/kivo-server.env\nEnvironmentFile=/etc/kivo/%i.env\n")
                              .replace("Description=Kivo quotation service\n",
                                       "Description=Kivo quotation service, instance %i\n")
              and "%i.env" in template,
              "the template unit is not the packaged unit with its instance's own environment file")
        check(open(os.path.join(data_dir, "usr/sbin/kivo-server-ctl")).read()
              == open(os.path.join(deploy, "kivo-server-ctl")).read(), "the packaged kivo-server-ctl is not the shipped one")

        # On install: the account and the state folder, and nothing started or enabled.
        postinst = open(os.path.join(control_dir, "postinst")).read()
        check("useradd --system" in postinst and "kivo" in postinst, "postinst makes no kivo account")
        check(re.search(r"install -d -m 0700 -o kivo -g kivo /var/lib/kivo-server", postinst) is not None,
              "postinst makes no state folder of mode 0700 owned by kivo")
        check(re.search(r"chgrp kivo /etc/kivo\n", postinst) is not None
              and re.search(r"chmod 0750 /etc/kivo\n", postinst) is not None,
              "postinst does not let the kivo group enter /etc/kivo (0750 root:kivo), as the guide's layout needs")
        for script in ("preinst", "postinst", "prerm", "postrm"):
            path = os.path.join(control_dir, script)
            if os.path.exists(path):
                text = open(path).read()
                check(re.search(r"systemctl\s+(enable|start|restart|reload-or-restart)|deb-systemd-invoke\s+start",
                                text) is None, f"{script} enables or starts the service")

        # Depends: the package of every library the binary loads is named, or comes with one that is
        # (a library's own libraries); the package of every library it links directly is named.
        depends = names(fields.get("Depends", ""))
        check("postgresql-client-15" in depends, "Depends lacks postgresql-client-15 (pg_dump, pg_restore)")
        brought = closure(depends)
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", binary).stdout))
        loaded = {}
        for line in run("ldd", binary).stdout.splitlines():
            m = re.match(r"\s*(\S+)\s+=>\s+(/\S+)", line)
            if m:
                loaded[m.group(1)] = m.group(2)
            elif m := re.match(r"\s*(/\S+)\s+\(", line):
                loaded[os.path.basename(m.group(1))] = m.group(1)
        check(needed and needed <= set(loaded), f"ldd does not list every library the binary links: {needed - set(loaded)}")
        owner = owners(loaded.values())
        for soname, path in sorted(loaded.items()):
            if not check(path in owner, f"{path}: no installed package owns it"):
                continue
            check(owner[path] in brought, f"{soname} ({owner[path]}) comes with nothing the package depends on")
            if soname in needed:
                check(owner[path] in depends, f"{soname}, linked directly, is from {owner[path]}, which Depends does not name")

        # The guide's packages for a copied binary are the package's own, less what postinst alone uses.
        guide = open(os.path.join(deploy, "README.md")).read()
        copied = re.search(r"\*\*A copied binary\.\*\*.*?^    apt install ([^\n]+)$", guide, re.S | re.M)
        if check(copied is not None, "the guide's install section has no apt install line for a copied binary"):
            listed = set(copied.group(1).split())
            check(listed == depends - {"passwd"},
                  f"the guide's packages for a copied binary differ from Depends: "
                  f"missing {sorted(depends - {'passwd'} - listed)}, extra {sorted(listed - depends)}")

        sim = run("apt-get", "install", "--simulate", "-q", deb, env=dict(os.environ, LC_ALL="C"))
        check(sim.returncode == 0, "apt-get install --simulate refused the package:\n" + sim.stdout + sim.stderr)

    for f in failures:
        print("FAIL:", f)
    print(f"{'ok' if not failures else 'FAILED'}: {debs[0]}, Depends: {fields.get('Depends')}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
