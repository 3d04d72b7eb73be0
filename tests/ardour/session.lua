-- Ardour 7, headless (ardour7-lua, the Dummy backend): a session in the
-- folder given, a mono track with the plugin on it, a preset loaded and a
-- control set, the session saved, closed, loaded again, and the plugin's
-- controls read back from it. Prints "ok" and the controls when all holds.
--   ardour7-lua session.lua FOLDER   (LV2_PATH: where the bundle is)
local folder = arg[1]
local uri = "http://trevik.audio/lv2/trevik_3_band_eq"
local function check(condition, what) if not condition then print("FAIL: " .. what) quit() end end

AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(folder, "eq", 48000)
check(session, "no session")
local track = session:new_audio_track(1, 1, nil, 1, "eq", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local eq = ARDOUR.LuaAPI.new_plugin(session, uri, ARDOUR.PluginType.LV2, "")
check(not eq:isnil(), "Ardour found no plugin " .. uri)
track:add_processor_by_index(eq, 0, nil, true)
local plugin = eq:to_insert():plugin(0)
check(plugin:name() == "Trevik 3-Band EQ", "the plugin's name is " .. plugin:name())
local preset = plugin:preset_by_label("Telephone band")
check(preset, "no preset Telephone band")
check(plugin:load_preset(preset), "Telephone band did not load")
ARDOUR.LuaAPI.set_processor_param(eq, 2, -12)  -- high_gain
session:save_state("", false, false, false, false, false)
close_session()

session = load_session(folder, "eq")
check(session, "the session did not load again")
local loaded = session:route_by_name("eq"):nth_plugin(0)
check(not loaded:isnil(), "the loaded session has no plugin on the track")
local values = {}
for i = 0, 2 do values[#values + 1] = string.format("%.5f", ARDOUR.LuaAPI.get_processor_param(loaded, i)) end
print("ok " .. table.concat(values, " "))
close_session()
