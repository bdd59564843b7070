"""Ardour's own session interpreter over the plugins, both standards
installed, as a user has them: in Ardour's plugin list each LADSPA twin has
the name and maker of its LV2 plugin, which is what Ardour conceals it by
(its plugin selector then shows the LV2 entries only), and the Lua block of
docs/plugins.md turns the Order and Enabled lanes of every tolvane plugin
discrete, for good (the session keeps it): a drawn Order 4 -> 2 then holds
4 up to the second point instead of passing through 3. Skipped where Ardour
is not installed.

check_ardour.py ROOT WORK LV2_BUNDLE_DIR LADSPA_DIR"""

from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT, WORK, LV2_DIR, LADSPA_DIR = map(Path, sys.argv[1:5])
sys.path.insert(0, str(ROOT / "tests" / "docs"))
from examples import blocks  # noqa: E402

LINEAR, DISCRETE = "1", "0"

# The session's tracks, the plugins on them and what the checks print.
SETUP = """
local function say(...) print(table.concat({...}, "\t")); io.stdout:flush() end
AudioEngine:set_backend("None (Dummy)", "", "")
local function lanes(s)
  for route in s:get_routes():iter() do
    local proc = route:nth_plugin(0)
    if not proc:isnil() then
      local plugin = proc:to_insert():plugin(0)
      for port = 0, plugin:parameter_count() - 1 do
        if plugin:parameter_is_input(port) and plugin:parameter_is_control(port) then
          local param = Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port)
          local list = proc:to_automatable():automation_control(param, false):alist()
          say("LANE", route:name(), plugin:parameter_label(port), list:interpolation())
        end
      end
    end
  end
  -- Halfway between the points 4 and 2 of the stereo track's Order lane.
  local order = s:route_by_name("Stereo"):nth_plugin(0):to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 5), false):alist()
  say("MIDWAY", order:eval(Temporal.timepos_t(144000)))
end
"""

FIRST = SETUP + """
local s = create_session(WORK .. "/session", "lanes", 48000)
-- (the plugin list needs a session)
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.unique_id:find("^urn:tolvane:") or p.creator == "tolvane developers" then
    say("PLUGIN", ARDOUR.PluginType.name(p.type), p.name .. "|" .. p.creator)
  end
end
for _, t in ipairs({{"Stereo", 2, "urn:tolvane:eq:stereo"}, {"Mono", 1, "urn:tolvane:eq:mono"}}) do
  local track = s:new_audio_track(t[2], t[2], nil, 1, t[1], ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true):front()
  track:add_processor_by_index(ARDOUR.LuaAPI.new_plugin(s, t[3], ARDOUR.PluginType.LV2, ""), 0, nil, true)
end
local order = s:route_by_name("Stereo"):nth_plugin(0):to_automatable():automation_control(
  Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 5), false):alist()
order:add(Temporal.timepos_t(48000), 4, false, false)
order:add(Temporal.timepos_t(240000), 2, false, false)
lanes(s)
say("SNIPPET")
Session = s
%s
lanes(s)
s:save_state("", false, false, false, false, false)
close_session()
"""

AGAIN = SETUP + """
local s = load_session(WORK .. "/session", "lanes")
lanes(s)
close_session()
"""


def lua_block() -> str:
    found = [b.text for b in blocks(ROOT) if b.page == "docs/plugins.md" and b.language == "lua"]
    assert len(found) == 1, f"docs/plugins.md has {len(found)} Lua blocks, not one"
    return found[0]


def run(lua: str, env: dict[str, str]) -> list[list[str]]:
    script = WORK / "script.lua"
    script.write_text(f'WORK = "{WORK}"\n' + lua)
    r = subprocess.run([INTERPRETER, str(script)], env=env, capture_output=True, text=True, timeout=120)
    print(r.stdout, r.stderr, sep="\n")
    assert r.returncode == 0 and "Error" not in r.stdout, "the Lua script failed"
    return [line.split("\t") for line in r.stdout.splitlines() if line.split("\t")[0] in ("PLUGIN", "LANE", "SNIPPET", "MIDWAY")]


def lanes(rows: list[list[str]]) -> dict[tuple[str, str], str]:
    return {(r[1], r[2]): r[3] for r in rows if r[0] == "LANE"}


def midway(rows: list[list[str]]) -> float:
    return float(next(r[1] for r in rows if r[0] == "MIDWAY"))


def private_lv2_path() -> str:
    # Our bundle and LV2's own bundles (those without code), and no plugin
    # of anyone else's: Ardour brings its own.
    lv2_core = WORK / "lv2"
    lv2_core.mkdir()
    for bundle in glob.glob("/usr/lib/lv2/*.lv2"):
        if not glob.glob(f"{bundle}/*.so"):
            os.symlink(bundle, lv2_core / os.path.basename(bundle))
    return f"{LV2_DIR}:{lv2_core}"


def main() -> int:
    if INTERPRETER is None:
        print("Ardour's Lua session tool (ardour*-lua) is not installed: skipped")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    (WORK / "home").mkdir(parents=True)
    env = dict(os.environ, HOME=str(WORK / "home"), LV2_PATH=private_lv2_path(), LADSPA_PATH=str(LADSPA_DIR))

    rows = run(FIRST % lua_block(), env)
    split = rows.index(["SNIPPET"])
    plugins = {(r[1], r[2]) for r in rows if r[0] == "PLUGIN"}
    names = {name for _, name in plugins}
    assert {kind for kind, _ in plugins} == {"LV2", "LADSPA"} and len(plugins) == 4 and len(names) == 2, plugins

    before, after = lanes(rows[:split]), lanes(rows[split:])
    stepped = {lane for lane in before if lane[1] in ("Order", "Enabled")}
    assert len(stepped) == 4 and len(before) == 16, before
    assert all(before[lane] == LINEAR for lane in stepped), before
    assert all(after[lane] == (DISCRETE if lane in stepped else before[lane]) for lane in before), after
    # A drawn Order 4 -> 2 passes through 3 on a linear lane, holds 4 on a discrete one.
    assert (midway(rows[:split]), midway(rows[split:])) == (3.0, 4.0), rows
    again = run(AGAIN, env)
    assert lanes(again) == after and midway(again) == 4.0, again
    print("twins named alike; Order and Enabled discrete after the docs' block and after reloading")
    return 0


INTERPRETER = next(iter(sorted(glob.glob("/usr/bin/ardour*-lua"))), None) or shutil.which("ardour-lua")

if __name__ == "__main__":
    sys.exit(main())
