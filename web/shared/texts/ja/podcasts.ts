// Japanese texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "ポッドキャストを検索",
  "podcastAddFeed": "フィードのアドレス",
  "podcastFeedPlaceholder": "フィードのアドレスを貼り付け (https://…)",
  "podcastOpenFeed": "開く",
  "podcastBackToSearch": "戻る",
  "podcastRecents": "最近開いたもの",
  "podcastEmptyTitle": "ポッドキャストを探す",
  "podcastEmptyHint": "検索バーに名前を入力するか、フィードのアドレスを貼り付けてください。",
  "podcastNoEpisodes": "エピソードがありません",
  "podcastErrorInvalidUrl": "有効なフィードのアドレスではありません。",
  "podcastErrorFeedLoad": "フィードを読み込めませんでした。",
  "podcastErrorNoEpisodes": "このフィードには再生できるエピソードがありません。",
  "podcastErrorNetwork": "サーバーに接続できません。",
  "podcastServerError": "サーバーがエラー %d を返しました。",
  "podcastDownloadFailed": "ダウンロードに失敗しました",
};

export default texts;
