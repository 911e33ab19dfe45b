-- The demo game's entry: the host runs this file once the update is done, then calls Start.
local Greeter = require "Demo.Greeter"
local Showcase = require "Demo.Showcase"
local GameScreen = require "Demo.GameScreen"

local frames = 0

function Start()
  Engine.Log.Info("demo: " .. Greeter.Hello())
  Engine.Log.Info(string.format("demo: platform %s, channel %s, sub-channel %s, game %s, resources %s",
                                tostring(Provider.Platform), Provider.Channel, Provider.SubChannel,
                                Provider.GameVersion, Provider.GameResVersion))
  Engine.Log.Info(string.format("demo: game server %s (type %d)", Provider.GetServerIP,
                                Provider.GetServerType))
  Showcase.Run()
  GameScreen.Show()
  if Application.isBatchMode then
    -- Nobody sees a headless run: it greets the game server as the button would, shows that
    -- the game started, and ends.
    Engine.Timer.New(function() GameScreen.Greet() end, 1):Start()
    Engine.Timer.New(function()
      Engine.Log.Info(string.format("demo: ran %d frames, quitting", frames))
      Application.Quit(0)
    end, 3):Start()
  else
    Engine.Log.Info("demo: playing in a window; close the window to quit")
  end
end

function Update()
  frames = frames + 1
  GameScreen.Update()
end

function OnSessionStateChanged(state)
  GameScreen.OnSessionState(state)
end

-- The Back key of the phone (Escape on a desktop).
function EscKeyCode()
  Engine.Log.Info("demo: the back key was pressed")
end

function OnApplicationFocus(hasFocus)
  Engine.Log.Info("demo: focus " .. tostring(hasFocus))
end

function OnApplicationPause(paused)
  Engine.Log.Info("demo: pause " .. tostring(paused))
end
