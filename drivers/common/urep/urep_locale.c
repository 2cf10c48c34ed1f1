/*
 * The block page's locale table: ten locales, each with the page template
 * and the texts of the risk levels and the product type. Every template
 * has its five placeholders (URL, reason, link, type, version) in the same
 * order.
 */
#include "urep.h"

#define UREP_PAGE(title, unsafe, admin, todo, back, contest, blocked_by)               \
	"<html>\n"                                                                            \
	"<head>\n"                                                                            \
	"<title>" title "</title>\n"                                                          \
	"<style>\n"                                                                           \
	"body {font-family:Verdana,sans-serif;font-size:12px;padding:8px;}\n"                 \
	"h1 {font-size:18px;font-weight:bold;}\n"                                             \
	"h2 {font-size:16px;color:#F00;}\n"                                                   \
	"h3 {font-size:16px;font-weight:normal;}\n"                                           \
	".l {border-bottom:1px solid #999;padding-bottom:10px;}\n"                            \
	"</style>\n"                                                                          \
	"</head>\n"                                                                           \
	"<body>\n"                                                                            \
	"<h1 class=\"l\">Veltrane Qorvane</h1>\n"                                             \
	"<h2>" unsafe "</h2>\n"                                                               \
	"<h3>URL: @URL@</h3>\n"                                                               \
	"<h3>@Reason@</h3>\n"                                                                 \
	"<br/>\n"                                                                             \
	"<h3>" admin "</h3>\n"                                                                \
	"<br/>\n"                                                                             \
	"<fieldset>\n"                                                                        \
	"<legend>" todo "</legend>\n"                                                         \
	"<ul>\n"                                                                              \
	"<li><a href=\"javascript:history.go(-1)\">" back "</a></li>\n"                      \
	"<li><a href=\"@LINK@\">" contest "</a></li>\n"                                      \
	"</ul>\n"                                                                             \
	"</fieldset>\n"                                                                       \
	"<br/>\n"                                                                             \
	"<div class=\"l\" align=\"right\">" blocked_by " SiteRating, Veltrane Qorvane @Type@ @Version@</div>\n" \
	"<br/>\n"                                                                             \
	"</body>\n"                                                                           \
	"</html>\n"                                                                           \
	"\n"

#define S(text) { text, sizeof(text) }

static const struct urep_string en_us[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Page Blocked", "This page is unsafe.",
	    "Your administrator has blocked this page for safety.", "What you can do",
	    "Go back to the previous page", "Contest this rating", "Blocked by")),
	S("Risk Level: Safe"), S("Risk Level: Untested"), S("Risk Level: Suspicious"),
	S("Risk Level: Highly Suspicious"), S("Risk Level: Dangerous"),
	S("Reason: Blocked By Administrator"), S("Agent"), S("Appliance"), {0, 0},
};

static const struct urep_string ja_jp[UREP_STRINGS + 1] = {
	S(UREP_PAGE("ページがブロックされました", "このページは安全ではありません。",
	    "安全のため、管理者がこのページをブロックしました。", "できること",
	    "前のページに戻る", "この評価に異議を申し立てる", "ブロック元:")),
	S("リスクレベル: 安全"), S("リスクレベル: 未評価"), S("リスクレベル: 不審"),
	S("リスクレベル: 極めて不審"), S("リスクレベル: 危険"),
	S("理由: 管理者によるブロック"), S("エージェント"), S("アプライアンス"), {0, 0},
};

static const struct urep_string zh_cn[UREP_STRINGS + 1] = {
	S(UREP_PAGE("页面已被阻止", "此页面不安全。", "为了安全，您的管理员已阻止此页面。",
	    "您可以执行的操作", "返回上一页", "对此评级提出异议", "阻止者:")),
	S("风险级别: 安全"), S("风险级别: 未测试"), S("风险级别: 可疑"),
	S("风险级别: 高度可疑"), S("风险级别: 危险"),
	S("原因: 被管理员阻止"), S("代理"), S("设备"), {0, 0},
};

static const struct urep_string de_de[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Seite blockiert", "Diese Seite ist nicht sicher.",
	    "Ihr Administrator hat diese Seite zu Ihrer Sicherheit blockiert.", "Was Sie tun können",
	    "Zurück zur vorherigen Seite", "Diese Bewertung anfechten", "Blockiert durch")),
	S("Risikostufe: Sicher"), S("Risikostufe: Nicht getestet"), S("Risikostufe: Verdächtig"),
	S("Risikostufe: Höchst verdächtig"), S("Risikostufe: Gefährlich"),
	S("Grund: Vom Administrator blockiert"), S("Agent"), S("Appliance"), {0, 0},
};

static const struct urep_string fr_fr[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Page bloquée", "Cette page n'est pas sûre.",
	    "Votre administrateur a bloqué cette page par mesure de sécurité.", "Ce que vous pouvez faire",
	    "Revenir à la page précédente", "Contester cette évaluation", "Bloqué par")),
	S("Niveau de risque : Sûr"), S("Niveau de risque : Non testé"), S("Niveau de risque : Suspect"),
	S("Niveau de risque : Très suspect"), S("Niveau de risque : Dangereux"),
	S("Raison : Bloqué par l'administrateur"), S("Agent"), S("Appliance"), {0, 0},
};

static const struct urep_string es_es[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Página bloqueada", "Esta página no es segura.",
	    "Su administrador ha bloqueado esta página por seguridad.", "Qué puede hacer",
	    "Volver a la página anterior", "Impugnar esta clasificación", "Bloqueado por")),
	S("Nivel de riesgo: Seguro"), S("Nivel de riesgo: No probado"), S("Nivel de riesgo: Sospechoso"),
	S("Nivel de riesgo: Muy sospechoso"), S("Nivel de riesgo: Peligroso"),
	S("Motivo: Bloqueado por el administrador"), S("Agente"), S("Dispositivo"), {0, 0},
};

static const struct urep_string it_it[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Pagina bloccata", "Questa pagina non è sicura.",
	    "L'amministratore ha bloccato questa pagina per sicurezza.", "Cosa è possibile fare",
	    "Torna alla pagina precedente", "Contesta questa valutazione", "Bloccato da")),
	S("Livello di rischio: Sicuro"), S("Livello di rischio: Non verificato"),
	S("Livello di rischio: Sospetto"), S("Livello di rischio: Altamente sospetto"),
	S("Livello di rischio: Pericoloso"), S("Motivo: Bloccato dall'amministratore"), S("Agente"),
	S("Appliance"), {0, 0},
};

static const struct urep_string ru_ru[UREP_STRINGS + 1] = {
	S(UREP_PAGE("Страница заблокирована", "Эта страница небезопасна.",
	    "Ваш администратор заблокировал эту страницу в целях безопасности.", "Что можно сделать",
	    "Вернуться на предыдущую страницу", "Оспорить эту оценку", "Заблокировано")),
	S("Уровень риска: Безопасно"), S("Уровень риска: Не проверено"),
	S("Уровень риска: Подозрительно"), S("Уровень риска: Крайне подозрительно"),
	S("Уровень риска: Опасно"), S("Причина: Заблокировано администратором"), S("Агент"),
	S("Устройство"), {0, 0},
};

static const struct urep_string ko_kr[UREP_STRINGS + 1] = {
	S(UREP_PAGE("페이지가 차단됨", "이 페이지는 안전하지 않습니다.",
	    "안전을 위해 관리자가 이 페이지를 차단했습니다.", "수행할 수 있는 작업",
	    "이전 페이지로 돌아가기", "이 등급에 이의 제기", "차단:")),
	S("위험 수준: 안전"), S("위험 수준: 테스트되지 않음"), S("위험 수준: 의심스러움"),
	S("위험 수준: 매우 의심스러움"), S("위험 수준: 위험"),
	S("이유: 관리자가 차단함"), S("에이전트"), S("어플라이언스"), {0, 0},
};

static const struct urep_string zh_tw[UREP_STRINGS + 1] = {
	S(UREP_PAGE("網頁已遭封鎖", "此網頁不安全。", "為了安全，您的管理員已封鎖此網頁。",
	    "您可以採取的動作", "返回上一頁", "對此評等提出異議", "封鎖者:")),
	S("風險等級: 安全"), S("風險等級: 未測試"), S("風險等級: 可疑"),
	S("風險等級: 高度可疑"), S("風險等級: 危險"),
	S("原因: 遭管理員封鎖"), S("代理程式"), S("設備"), {0, 0},
};

const struct urep_locale qva_urep_loctab[UREP_LOCALES + 1] = {
	{"en-us", en_us}, {"ja-jp", ja_jp}, {"zh-cn", zh_cn}, {"de-de", de_de}, {"fr-fr", fr_fr},
	{"es-es", es_es}, {"it-it", it_it}, {"ru-ru", ru_ru}, {"ko-kr", ko_kr}, {"zh-tw", zh_tw},
	{0, 0},
};
