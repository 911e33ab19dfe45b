-- The storage classes as the scripts use them. The C++ runner configures the application
-- (package with assets/emoji.txt, a fresh persistent folder) before this file runs.

Test.Case("the shared chat store writes and reads whole texts", function()
  local chat = SaveChat.Instance
  Test.Equal(chat, SaveChat.Instance, "one shared instance")
  Test.Equal(chat.FileName, "Chat")
  Test.Equal(chat.KeysName, "Keys")
  Test.Equal(chat.FileType, ".txt")
  Test.Expect(chat.SavePath:sub(-1) == "/", "save path ends in /: " .. chat.SavePath)
  Test.Equal(chat.GetKeysPath, chat.SavePath .. "Keys.txt")
  Test.Equal(chat.GetOtherPath, chat.SavePath .. "Chat.txt")
  Test.Equal(chat:ReadTxt(77), "")
  chat:WriteTxt(77, "你好 😀")
  Test.Equal(chat:ReadTxt(77), "你好 😀\n")
  chat:WriteTxt(-3, "")
  Test.Equal(chat:ReadTxt(-3), "\n")
  chat:WriteKeysTxt("k=v")
  Test.Equal(chat:ReadKeysTxt(), "k=v\n")
  chat:DeleteTxt(77)
  Test.Equal(chat:ReadTxt(77), "")
  chat:DeleteTxt(77)
end)

Test.Case("new stores have fields of their own", function()
  local a, b = SaveChat.New(), SaveChat.New()
  a.FileName = "A"
  Test.Equal(b.FileName, "Chat")
  Test.Equal(SaveChat.Instance.FileName, "Chat")
  a:WriteTxt(1, "from a")
  Test.Equal(b:ReadTxt(1), "", "b reads Chat1.txt, a wrote A1.txt")
  Test.Equal(a:ReadTxt(1), "from a\n")
  a:CreateFile(a.GetOtherPath)
  Test.Equal(a:ReadTxt(1), "from a\n")
end)

Test.Case("file errors reach the script as its error", function()
  local a = SaveChat.New()
  a.SavePath = a.SavePath .. "Chat5.txt/"
  SaveChat.Instance:WriteTxt(5, "a file where a folder should be")
  local ok, err = pcall(function() a:WriteTxt(1, "x") end)
  Test.Expect(not ok, "no error")
  Test.Expect(tostring(err):find("Chat5.txt", 1, true) ~= nil, tostring(err))
  local ok2 = pcall(function() a:WriteTxt("not a number", "x") end)
  Test.Expect(not ok2, "a role id must be a number")
end)

Test.Case("the emoji table loads on a component the script names", function()
  local chat = SaveChat.New()
  Test.Equal(chat:LoadEmojiTxt(), "")
  Test.Expect(chat:LoadTxt(Engine.SceneObject.Find("ScriptRoot").transform), "the load started")
  for _ = 1, 300 do
    if chat:LoadEmojiTxt() ~= "" then break end
    Engine.Task.WaitFrames(1)
  end
  Test.Equal(chat:LoadEmojiTxt(), "[smile]=:)\n")
  Test.Equal(chat.emojiText, "[smile]=:)\n")
  local ok = pcall(function() chat:LoadTxt(nil) end)
  Test.Expect(not ok, "a component is needed")
end)

Test.Case("ILog takes any values and reaches the engine log", function()
  Test.Expect(ILog.New() ~= nil)
  ILog.Log("ilog info", 1, true)
  ILog.Warning("ilog warning")
  ILog.Error("ilog error", nil)
end)

Test.Case("a screenshot from a script", function()
  local mgr = CaptureScreenshotMgr.Instance
  Test.Equal(mgr, CaptureScreenshotMgr.Instance)
  Test.Expect(CaptureScreenshotMgr.New() ~= mgr)
  mgr:CaptureScreenshot("from_lua.png")
  mgr:CaptureScreenshot(nil)
  mgr:CaptureScreenshot()
  Engine.Task.WaitFrames(3)
end)
