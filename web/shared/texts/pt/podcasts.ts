// Portuguese texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Pesquisar podcasts",
  "podcastAddFeed": "Endereço do feed",
  "podcastFeedPlaceholder": "Cole o endereço de um feed (https://…)",
  "podcastOpenFeed": "Abrir",
  "podcastBackToSearch": "Voltar",
  "podcastRecents": "Abertos recentemente",
  "podcastEmptyTitle": "Encontre podcasts",
  "podcastEmptyHint": "Digite um nome na barra de pesquisa ou cole o endereço de um feed.",
  "podcastNoEpisodes": "Nenhum episódio",
  "podcastErrorInvalidUrl": "Esse não é um endereço de feed válido.",
  "podcastErrorFeedLoad": "Não foi possível carregar o feed.",
  "podcastErrorNoEpisodes": "Este feed não tem episódios reproduzíveis.",
  "podcastErrorNetwork": "Sem conexão com o servidor.",
  "podcastServerError": "O servidor respondeu com o erro %d.",
  "podcastDownloadFailed": "Falha no download",
};

export default texts;
