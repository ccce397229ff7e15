/*
 * Supplies the wording for the time before a window exists, as one constant with a Japanese and an
 * English block that fill the same fields, plus a version line common to both. Nothing here
 * chooses a language or prints. The main program copies the constant, sets versionDetails on the
 * copy, and hands that to FE::startApplication. An option added to or dropped from the command
 * line has to be changed in both usage texts, since nothing ties them to the parser.
 */
#include "shell/start_texts.h"

#include "tovanel_version.h"

// The extern declaration in the included header gives this const object external linkage; without
// it the name would be local to this file and the main program would not link. Designated
// initializers must keep the order in which the struct declares its fields. Paired texts are the
// words before and after a name, because Japanese goes on after it: for display :1 the pair reads
// "ディスプレイ :1 に接続できません". TOVANEL_VERSION_TEXT has to be a string literal, as it is joined to
// "tovanel " during compilation.
const FE::StartTexts startTexts{
    .japanese =
        {
            .usage = "使い方: tovanel [--help | --version]\n"
                     "\n"
                     "Webページが参照する画像ファイルを一覧にします。\n"
                     "引数なしで起動するとウィンドウを開き、実行すると現在のディレクトリに\n"
                     "work.html と LIST.TXT を書き出します。\n"
                     "\n"
                     "  -h, --help     この説明を表示して終了します\n"
                     "  -v, --version  バージョンを表示して終了します\n"
                     "  --allow-unconfined-download\n"
                     "                 ダウンロード用の補助プログラムを隔離できないシステムでも、\n"
                     "                 隔離せずにダウンロードします (安全ではありません)\n"
                     "\n"
                     "Qt の標準オプション (-platform、-display、-style など) は Qt に渡します。",
            .badArgument = "tovanel: 解釈できない引数です: ",
            .noWindow = "tovanel: 画面に接続できないため、ウィンドウを開けません",
            .noDisplaySet = "DISPLAY も WAYLAND_DISPLAY も設定されていません",
            .displayUnreachable = {"ディスプレイ ", " に接続できません"},
            .displayNotNamed = "X のディスプレイが指定されていません",
            .waylandUnreachable = {"Wayland のディスプレイ ", " に接続できません"},
            .pluginNotFound = {"Qt のプラットフォームプラグイン \"", "\" が見つかりません"},
            .pluginNotLoaded = {"Qt のプラットフォームプラグイン \"", "\" を読み込めません"},
            .unknownReason = "ウィンドウシステムを開始できません",
        },
    .english =
        {
            .usage =
                "Usage: tovanel [--help | --version]\n"
                "\n"
                "Lists the picture files a web page refers to. Started without arguments, it\n"
                "opens its window; a run writes work.html and LIST.TXT in the current directory.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "  -v, --version  show the version and exit\n"
                "  --allow-unconfined-download\n"
                "                 download even where the download helper cannot be confined\n"
                "                 (unsafe)\n"
                "\n"
                "Qt's standard options (-platform, -display, -style, ...) are passed to Qt.",
            .badArgument = "tovanel: unrecognized argument: ",
            .noWindow = "tovanel: cannot open a window: no display can be reached",
            .noDisplaySet = "neither DISPLAY nor WAYLAND_DISPLAY is set",
            .displayUnreachable = {"could not connect to display ", ""},
            .displayNotNamed = "no X display is named",
            .waylandUnreachable = {"could not connect to Wayland display ", ""},
            .pluginNotFound = {"could not find the Qt platform plugin \"", "\""},
            .pluginNotLoaded = {"could not load the Qt platform plugin \"", "\""},
            // Qt's own words are English.
            .unknownReason = "",
        },
    .version = "tovanel " TOVANEL_VERSION_TEXT,
};
