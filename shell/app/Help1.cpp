/*
 * Shows the built-in operator's help in a separate window that remembers its place. The text is a
 * fixed table in the code, put into a read-only pane anew at each showing. Position and size are
 * read from the shared settings file when the window is constructed and written back when it
 * closes. The main window creates it at the first request, keeps it for later ones, and closes it
 * during its own closing, before the core shuts down.
 */
#include "shell/app/Help1.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lorvex {

namespace {

// The constructor reads and closeEvent writes under this one section name. If the two differed, a
// saved position would not be found again.
const char* const kSection = "Help_1";
const char* const kCaption = "Справка";

// Headings: a section starts at the margin, an item one blank in, the
// sub-items of 1.2 two blanks in and those of 1.12 three; the explanation
// under each is indented further.
const char* const kText[] = {
    "1)Вкладка \"Настройки\".",
    "   Назначение переключателей и полей вкладки \"Настройки\".",
    " 1.1 \"Вкл. Редактирование\".",
    "   Разблокирует настройки для изменения.",
    "   Пока отметка снята, настройки доступны только для просмотра.",
    " 1.2 Панель \"Сетевые устройства\".",
    "   Сетевые карты и GSM модем, через которые работают приборы.",
    "  1.2.1 \"Управление интерфейсами\".",
    "    Применять только при двух сетевых картах двух провайдеров",
    "    со статическими IP адресами.",
    "    Приоритет получает карта, через которую подключено больше приборов;",
    "    он назначается автоматически через метрики маршрутов.",
    "  1.2.2 \"Интерфейс 1,2,3\".",
    "    IP адрес, порт и шлюз сетевых карт (интерфейсы 1 и 2)",
    "    и GSM модема (интерфейс 3).",
    " 1.3 \"Виртуальный порт\".",
    "   Порт, через который эта программа обменивается данными с АРМ.",
    " 1.4 \"Порт АРМ\".",
    "   Порт, который открывает программа АРМ.",
    " 1.5 \"Нарушение связи с УО\".",
    "   Время молчания прибора, после которого по нему формируется \"Авария\".",
    " 1.6 \"Откл. пакетов Баланс GSM\".",
    "   Включать, когда баланс SIM карт приборов не нужен",
    "   (корпоративная оплата связи).",
    " 1.7 \"Два и более КТС на одном УО - \"Оримак\".",
    "   Включать, когда на одном приборе две и более тревожные кнопки",
    "   (АРМ \"Оримак\").",
    " 1.8 \"Проверка наличия \"Интернета\".",
    "   Программа периодически проверяет (ping) доступ к глобальной сети.",
    "   Нет ответа - АРМ получает \"Нет глобальной сети\",",
    "   связь появилась - \"Восстановление глобальной сети\".",
    " 1.9 \"Блокировка Аварий при отсутствии Интернета - \"Оримак\".",
    "   Действует только вместе с п.1.8.",
    "   При отсутствии Интернета дополнительно формируется неисправность",
    "   ретранслятора с \"Авариями\" всех зарегистрированных приборов;",
    "   при восстановлении связи \"Аварии\" сразу восстанавливаются",
    "   (АРМ \"Оримак\").",
    " 1.10 \"Доп. Функции\".",
    "   Делает доступными команды (тип канала, уровень сигнала, баланс и др.)",
    "   на вкладке \"Обслуживание\" по правой кнопке мыши на пультовом номере.",
    " 1.11 \"Запрет событий УО после \"Аварии\" - \"Радиосеть\".",
    "   Подавляет событие состояния прибора после \"Аварии\"",
    "   (АРМ \"Радиосеть\").",
    " 1.12 \"Вкл.повтор запросн.Тлг\".",
    "   Повтор команд АРМ приборам при плохом качестве сети.",
    "   1.12.1 \"Кол. повторов запросн. Тлг.\".",
    "     Количество повторов: не более 3, по умолчанию 2.",
    "   1.12.2 \"Период повторов запросн. Тлг.\".",
    "     Период повторов: не более 15 сек., по умолчанию 10 сек.",
    " 1.13 \"Сохр. настр.\".",
    "   Записывает настройки на диск; без этого они записываются",
    "   при выходе из программы.",
    "----------------------------------------------------------",
    "1)Вкладка \"Регистрация\".",
    "   Регистрация приборов в таблице сервера.",
    " 1.1 \"Регистр. одного - по номеру\".",
    "   Регистрирует один прибор, номер которого набран в поле справа,",
    "   в виде 1/0/0. Ожидание не ограничено по времени: регистрация",
    "   заканчивается, когда этот прибор зарегистрировался.",
    "   Требует отметки \"Разрешить новую регистрацию\".",
    " 1.2 \"Регистр. Всех\".",
    "   Регистрирует все приборы или любой один, не более 5 минут.",
    "   Требует отметки \"Разрешить новую регистрацию\".",
    " 1.3 \"Разрешить новую регистрацию\".",
    "   Запускает регистрацию с выбранными выше параметрами.",
    " 1.4 \"Разрешить удаление одной зарег.\".",
    "   Добавляет в меню правой кнопки мыши вкладки \"Обслуживание\"",
    "   пункт \"Удалить регистрацию\" для одного зарегистрированного прибора.",
    " 1.5 \"Разрешить замену одного прибора.\".",
    "   Добавляет в то же меню пункт \"Разрешить подмену прибора\":",
    "   замена одного прибора другим (например, неисправного).",
};

}  // namespace

// Qt::Window makes this a window of its own although it has a parent; the parent still destroys
// it. The settings object is held by reference and must outlive the window, because closeEvent
// writes to it.
THelp_1::THelp_1(TSettingsFile& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings) {
  setObjectName("Help_1");
  setWindowTitle(QString::fromUtf8(kCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  MemoHelp = new QPlainTextEdit(this);
  MemoHelp->setObjectName("MemoHelp");
  MemoHelp->setReadOnly(true);
  // Lines wrap at the pane's width, so no horizontal bar is needed. With the vertical bar always
  // present, that width doesn't change as the text is filled in.
  MemoHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The widget hands out its font as read-only, so a copy is changed and set back.
  QFont font = MemoHelp->font();
  font.setBold(true);
  MemoHelp->setFont(font);
  layout->addWidget(MemoHelp);
  // The kDefault values stand in for entries the file doesn't have, as at a first run. This
  // happens once per window: a later showing in the same run keeps the place the window already
  // has and doesn't read the file again.
  setGeometry(settings_.ReadInt(kSection, "Left", kDefaultLeft),
              settings_.ReadInt(kSection, "Top", kDefaultTop),
              settings_.ReadInt(kSection, "Width", kDefaultWidth),
              settings_.ReadInt(kSection, "Height", kDefaultHeight));
}

// The order of the table is the order on screen, and the leading blanks of each line are kept
// because they carry the indentation of headings and explanations. Each call builds a new list.
QStringList THelp_1::Lines() {
  QStringList lines;
  for (const char* line : kText) lines << QString::fromUtf8(line);
  return lines;
}

// The same window is shown again and again, so the pane is cleared first; otherwise a second
// showing would append the whole text below the first copy.
void THelp_1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  MemoHelp->clear();
  for (const QString& line : Lines()) MemoHelp->appendPlainText(line);
  // Appending can leave the view at the end of the text, so it is moved back to the first heading.
  // A reader who closed the help halfway starts from the top again.
  MemoHelp->verticalScrollBar()->setValue(0);
}

// Reached both when the operator closes the help and when the main window closes it on its own way
// out. geometry() leaves out the window frame, just as setGeometry in the constructor expects, so
// repeated opening and closing doesn't shift the window by the height of its title bar.
void THelp_1::closeEvent(QCloseEvent* e) {
  const QRect g = geometry();
  settings_.WriteInt(kSection, "Left", g.x());
  settings_.WriteInt(kSection, "Top", g.y());
  settings_.WriteInt(kSection, "Width", g.width());
  settings_.WriteInt(kSection, "Height", g.height());
  // A file that cannot be written is reported by the main window's next
  // WriteIni; the help window has nowhere to say it.
  settings_.Save();
  // Accepting hides the window without deleting it, as no delete-on-close attribute is set here.
  // The main window's pointer therefore stays valid and can show it again.
  e->accept();
}

}  // namespace lorvex
