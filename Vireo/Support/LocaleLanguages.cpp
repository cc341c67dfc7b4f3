// The fixed language objects and their table of format values.
#include "Vireo/Support/LocaleLanguages.h"
#include "Vireo/Support/International.h"
#include "Vireo/Support/InternationalJapanese.h"

#include <iterator>

namespace Vireo {

namespace {

// The table, a row per language class, in the order of the classes' names. Croatian quarter
// names 3 and 4 are "Treće" and "Četvrto"; the Malayalam week starts on Sunday as every other
// language's does; the Chinese currency symbol is the yen sign.
const char16_t* const kDays_AR[7] = {u"الأحد", u"الاثنين", u"الثلاثاء", u"الأربعاء", u"الخميس", u"الجمعة", u"السبت"};
const char16_t* const kAbbrDays_AR[7] = {u"ح", u"ن", u"ث", u"ر", u"خ", u"ج", u"س"};
const char16_t* const kMonths_AR[12] = {u"يناير", u"فباير", u"مارس", u"أبريل", u"مايو", u"يونيو", u"يوليو", u"أغسطس", u"سبتمبر", u"أكتوبر", u"نوفمبر", u"ديسمبر"};
const char16_t* const kAbbrMonths_AR[12] = {u"يناير", u"فباير", u"مارس", u"أبريل", u"مايو", u"يونيو", u"يوليو", u"أغسطس", u"سبتمبر", u"أكتوبر", u"نوفمبر", u"ديسمبر"};
const NameLists kNames_AR = {
    kDays_AR,
    kAbbrDays_AR,
    kMonths_AR,
    kAbbrMonths_AR,
    nullptr,
    nullptr,
};

const char16_t* const kDays_BEN[7] = {u"রবিবার", u"সোমবার", u"মঙ্গলবার", u"বুধবার", u"বৃহষ্পতিবার", u"শুক্রবার", u"শনিবার"};
const char16_t* const kAbbrDays_BEN[7] = {u"রবি", u"সোম", u"মঙ্গল", u"বুধ", u"বৃহস্পতি", u"শুক্র", u"শনি"};
const char16_t* const kMonths_BEN[12] = {u"জানুয়ারী", u"ফেব্রুয়ারী", u"মার্চ", u"এপ্রিল", u"মে", u"জুন", u"জুলাই", u"আগস্ট", u"সেপ্টেম্বর", u"অক্টোবর", u"নভেম্বর", u"ডিসেম্বর"};
const char16_t* const kAbbrMonths_BEN[12] = {u"জানুয়ারী", u"ফেব্রুয়ারী", u"মার্চ", u"এপ্রিল", u"মে", u"জুন", u"জুলাই", u"আগস্ট", u"সেপ্টেম্বর", u"অক্টোবর", u"নভেম্বর", u"ডিসেম্বর"};
const NameLists kNames_BEN = {
    kDays_BEN,
    kAbbrDays_BEN,
    kMonths_BEN,
    kAbbrMonths_BEN,
    nullptr,
    nullptr,
};

const char16_t* const kDays_RUS[7] = {u"воскресенье", u"понедельник", u"вторник", u"среда", u"четверг", u"пятница", u"суббота"};
const char16_t* const kAbbrDays_RUS[7] = {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
const char16_t* const kMonths_RUS[12] = {u"Январь", u"Февраль", u"Март", u"Апрель", u"Май", u"Июнь", u"Июль", u"Август", u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
const char16_t* const kAbbrMonths_RUS[12] = {u"янв", u"фев", u"мар", u"апр", u"май", u"июн", u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
const char16_t* const kQuarters_RUS[4] = {u"1 квартал", u"2 квартал", u"3 квартал", u"4 квартал"};
const char16_t* const kAbbrQuarters_RUS[4] = {u"1 кв.", u"2 кв.", u"3 кв.", u"4 кв."};
const NameLists kNames_RUS = {
    kDays_RUS,
    kAbbrDays_RUS,
    kMonths_RUS,
    kAbbrMonths_RUS,
    kQuarters_RUS,
    kAbbrQuarters_RUS,
};

const char16_t* const kDays_CAT[7] = {u"diumenge", u"dilluns", u"dimarts", u"dimecres", u"dijous", u"divendres", u"dissabte"};
const char16_t* const kAbbrDays_CAT[7] = {u"dg.", u"dl.", u"dt.", u"dc.", u"dj.", u"dv.", u"ds."};
const char16_t* const kMonths_CAT[12] = {u"gener", u"febrer", u"març", u"abril", u"maig", u"juny", u"juliol", u"agost", u"setembre", u"octubre", u"novembre", u"desembre"};
const char16_t* const kAbbrMonths_CAT[12] = {u"gen", u"feb", u"març", u"abr", u"maig", u"juny", u"jul", u"ag", u"set", u"oct", u"nov", u"des"};
const char16_t* const kQuarters_CAT[4] = {u"1r trimestre", u"2n trimestre", u"3r trimestre", u"4r trimestre"};
const char16_t* const kAbbrQuarters_CAT[4] = {u"1r trim.", u"2n trim.", u"3r trim.", u"4r trim."};
const NameLists kNames_CAT = {
    kDays_CAT,
    kAbbrDays_CAT,
    kMonths_CAT,
    kAbbrMonths_CAT,
    kQuarters_CAT,
    kAbbrQuarters_CAT,
};

const char16_t* const kDays_CES[7] = {u"neděle", u"pondělí", u"úterý", u"středa", u"čtvrtek", u"pátek", u"sobota"};
const char16_t* const kAbbrDays_CES[7] = {u"ne", u"po", u"út", u"st", u"čt", u"pá", u"so"};
const char16_t* const kMonths_CES[12] = {u"leden", u"únor", u"březen", u"duben", u"květen", u"červen", u"červenec", u"srpen", u"září", u"říjen", u"listopad", u"prosinec"};
const char16_t* const kAbbrMonths_CES[12] = {u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};
const char16_t* const kQuarters_CES[4] = {u"1. čtvrtletí", u"2. čtvrtletí", u"3. čtvrtletí", u"4. čtvrtletí"};
const NameLists kNames_CES = {
    kDays_CES,
    kAbbrDays_CES,
    kMonths_CES,
    kAbbrMonths_CES,
    kQuarters_CES,
    nullptr,
};

const char16_t* const kDays_CHI[7] = {u"星期日", u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六"};
const char16_t* const kAbbrDays_CHI[7] = {u"星期日", u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六"};
const char16_t* const kMonths_CHI[12] = {u"一月", u"二月", u"三月", u"四月", u"五月", u"六月", u"七月", u"八月", u"九月", u"十月", u"十一月", u"十二月"};
const char16_t* const kAbbrMonths_CHI[12] = {u"一月", u"二月", u"三月", u"四月", u"五月", u"六月", u"七月", u"八月", u"九月", u"十月", u"十一月", u"十二月"};
const char16_t* const kQuarters_CHI[4] = {u"第一季", u"第二季", u"第三季", u"第四季"};
const char16_t* const kAbbrQuarters_CHI[4] = {u"1季", u"2季", u"3季", u"4季"};
const NameLists kNames_CHI = {
    kDays_CHI,
    kAbbrDays_CHI,
    kMonths_CHI,
    kAbbrMonths_CHI,
    kQuarters_CHI,
    kAbbrQuarters_CHI,
};

const char16_t* const kDays_DAN[7] = {u"søndag", u"mandag", u"tirsdag", u"onsdag", u"torsdag", u"fredag", u"lørdag"};
const char16_t* const kAbbrDays_DAN[7] = {u"sø", u"ma", u"ti", u"on", u"to", u"fr", u"lø"};
const char16_t* const kMonths_DAN[12] = {u"januar", u"februar", u"marts", u"april", u"maj", u"juni", u"juli", u"august", u"september", u"oktober", u"november", u"december"};
const char16_t* const kAbbrMonths_DAN[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kQuarters_DAN[4] = {u"1. kvartal", u"2. kvartal", u"3. kvartal", u"4. kvartal"};
const char16_t* const kAbbrQuarters_DAN[4] = {u"1. kv.", u"2. kv.", u"3. kv.", u"4. kv."};
const NameLists kNames_DAN = {
    kDays_DAN,
    kAbbrDays_DAN,
    kMonths_DAN,
    kAbbrMonths_DAN,
    kQuarters_DAN,
    kAbbrQuarters_DAN,
};

const char16_t* const kDays_DEU[7] = {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"};
const char16_t* const kAbbrDays_DEU[7] = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
const char16_t* const kMonths_DEU[12] = {u"Januar", u"Februar", u"März", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober", u"November", u"Dezember"};
const char16_t* const kAbbrMonths_DEU[12] = {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"};
const char16_t* const kQuarters_DEU[4] = {u"1. Quartal", u"2. Quartal", u"3. Quartal", u"4. Quartal"};
const NameLists kNames_DEU = {
    kDays_DEU,
    kAbbrDays_DEU,
    kMonths_DEU,
    kAbbrMonths_DEU,
    kQuarters_DEU,
    nullptr,
};

const char16_t* const kDays_ELL[7] = {u"Κυριακή", u"Δευτέρα", u"Τρίτη", u"Τετάρτη", u"Πέμπτη", u"Παρασκευή", u"Σάββατο"};
const char16_t* const kAbbrDays_ELL[7] = {u"Κυρ", u"Δευ", u"Τρι", u"Τετ", u"Πεμ", u"Παρ", u"Σαβ"};
const char16_t* const kMonths_ELL[12] = {u"Ιανουάριος", u"Φεβρουάριος", u"Μάρτιος", u"Απρίλιος", u"Μάιος", u"Ιούνιος", u"Ιούλιος", u"Αύγουστος", u"Σεπτέμβριος", u"Οκτώβριος", u"Νοέμβριος", u"Δεκέμβριος"};
const char16_t* const kAbbrMonths_ELL[12] = {u"Ιαν", u"Φεβ", u"Μαρ", u"Απρ", u"Μαϊ", u"Ιουν", u"Ιουλ", u"Αυγ", u"Σεπ", u"Οκτ", u"Νοε", u"Δεκ"};
const char16_t* const kQuarters_ELL[4] = {u"Α' τρίμηνο", u"Β' τρίμηνο", u"Γ' τρίμηνο", u"Δ' τρίμηνο"};
const char16_t* const kAbbrQuarters_ELL[4] = {u"Α' τρίμ.", u"Β' τρίμ.", u"Γ' τρίμ.", u"Δ' τρίμ."};
const NameLists kNames_ELL = {
    kDays_ELL,
    kAbbrDays_ELL,
    kMonths_ELL,
    kAbbrMonths_ELL,
    kQuarters_ELL,
    kAbbrQuarters_ELL,
};

const char16_t* const kDays_FIN[7] = {u"sunnuntai", u"maanantai", u"tiistai", u"keskiviikko", u"torstai", u"perjantai", u"lauantai"};
const char16_t* const kAbbrDays_FIN[7] = {u"su", u"ma", u"ti", u"ke", u"to", u"pe", u"la"};
const char16_t* const kMonths_FIN[12] = {u"tammikuu", u"helmikuu", u"maaliskuu", u"huhtikuu", u"toukokuu", u"kesäkuu", u"heinäkuu", u"elokuu", u"syyskuu", u"lokakuu", u"marraskuu", u"joulukuu"};
const char16_t* const kAbbrMonths_FIN[12] = {u"tammi", u"helmi", u"maalis", u"huhti", u"touko", u"kesä", u"heinä", u"elo", u"syys", u"loka", u"marras", u"joulu"};
const char16_t* const kQuarters_FIN[4] = {u"1. neljännes", u"2. neljännes", u"3. neljännes", u"4. neljännes"};
const NameLists kNames_FIN = {
    kDays_FIN,
    kAbbrDays_FIN,
    kMonths_FIN,
    kAbbrMonths_FIN,
    kQuarters_FIN,
    nullptr,
};

const char16_t* const kDays_FRA[7] = {u"dimanche", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi"};
const char16_t* const kAbbrDays_FRA[7] = {u"dim.", u"lun.", u"mar.", u"mer.", u"jeu.", u"ven.", u"sam."};
const char16_t* const kMonths_FRA[12] = {u"janvier", u"février", u"mars", u"avril", u"mai", u"juin", u"juillet", u"août", u"septembre", u"octobre", u"novembre", u"décembre"};
const char16_t* const kAbbrMonths_FRA[12] = {u"janv.", u"févr.", u"mars", u"avr.", u"mai", u"juin", u"juil.", u"août", u"sept.", u"oct.", u"nov.", u"déc."};
const char16_t* const kQuarters_FRA[4] = {u"1er trimestre", u"2ème trimestre", u"3ème trimestre", u"4ème trimestre"};
const char16_t* const kAbbrQuarters_FRA[4] = {u"T1", u"T2", u"T3", u"T4"};
const NameLists kNames_FRA = {
    kDays_FRA,
    kAbbrDays_FRA,
    kMonths_FRA,
    kAbbrMonths_FRA,
    kQuarters_FRA,
    kAbbrQuarters_FRA,
};

const char16_t* const kDays_GUJ[7] = {u"રવિવાર", u"સોમવાર", u"મંગળવાર", u"બુધવાર", u"ગુરુવાર", u"શુક્રવાર", u"શનિવાર"};
const char16_t* const kAbbrDays_GUJ[7] = {u"રવિ", u"સોમ", u"મંગળ", u"બુધ", u"ગુરુ", u"શુક્ર", u"શનિ"};
const char16_t* const kMonths_GUJ[12] = {u"જાન્યુઆરી", u"ફેબ્રુઆરી", u"માર્ચ", u"એપ્રિલ", u"મે", u"જૂન", u"જુલાઈ", u"ઑગસ્ટ", u"સપ્ટેમ્બર", u"ઑક્ટ્બર", u"નવેમ્બર", u"ડિસેમ્બર"};
const char16_t* const kAbbrMonths_GUJ[12] = {u"જાન્યુ", u"ફેબ્રુ", u"માર્ચ", u"એપ્રિલ", u"મે", u"જૂન", u"જુલાઈ", u"ઑગસ્ટ", u"સપ્ટે", u"ઑક્ટો", u"નવે", u"ડિસે"};
const NameLists kNames_GUJ = {
    kDays_GUJ,
    kAbbrDays_GUJ,
    kMonths_GUJ,
    kAbbrMonths_GUJ,
    nullptr,
    nullptr,
};

const char16_t* const kDays_HE[7] = {u"יום ראשון", u"יום שני", u"יום שלישי", u"יום רביעי", u"יום חמישי", u"יום שישי", u"שבת"};
const char16_t* const kAbbrDays_HE[7] = {u"א", u"ב", u"ג", u"ד", u"ה", u"ו", u"ש"};
const char16_t* const kMonths_HE[12] = {u"ינואר", u"פברואר", u"מרץ", u"אפריל", u"מאי", u"יוני", u"יולי", u"אוגוסט", u"ספטמבר", u"אוקטובר", u"נובמבר", u"דצמבר"};
const char16_t* const kAbbrMonths_HE[12] = {u"ינו", u"פבר", u"מרץ", u"אפר", u"מאי", u"יונ", u"יול", u"אוג", u"ספט", u"אוק", u"נוב", u"דצמ"};
const NameLists kNames_HE = {
    kDays_HE,
    kAbbrDays_HE,
    kMonths_HE,
    kAbbrMonths_HE,
    nullptr,
    nullptr,
};

const char16_t* const kDays_HRV[7] = {u"nedjelja", u"ponedjeljak", u"utorak", u"srijeda", u"četvrtak", u"petak", u"subota"};
const char16_t* const kAbbrDays_HRV[7] = {u"ned", u"pon", u"uto", u"sri", u"čet", u"pet", u"sub"};
const char16_t* const kMonths_HRV[12] = {u"siječanj", u"veljača", u"ožujak", u"travanj", u"svibanj", u"lipanj", u"srpanj", u"kolovoz", u"rujan", u"listopad", u"studeni", u"prosinac"};
const char16_t* const kAbbrMonths_HRV[12] = {u"sij", u"vlj", u"ožu", u"tra", u"svi", u"lip", u"srp", u"kol", u"ruj", u"lis", u"stu", u"pro"};
const char16_t* const kQuarters_HRV[4] = {u"Prvo tromjesečje", u"Drugo tromjesečje", u"Treće tromjesečje", u"Četvrto tromjesečje"};
const char16_t* const kAbbrQuarters_HRV[4] = {u"1. tr.", u"2. tr.", u"3. tr.", u"4. tr."};
const NameLists kNames_HRV = {
    kDays_HRV,
    kAbbrDays_HRV,
    kMonths_HRV,
    kAbbrMonths_HRV,
    kQuarters_HRV,
    kAbbrQuarters_HRV,
};

const char16_t* const kDays_HUN[7] = {u"vasárnap", u"hétfő", u"kedd", u"szerda", u"csütörtök", u"péntek", u"szombat"};
const char16_t* const kAbbrDays_HUN[7] = {u"V", u"H", u"K", u"Sze", u"Cs", u"P", u"Szo"};
const char16_t* const kMonths_HUN[12] = {u"január", u"február", u"március", u"április", u"május", u"június", u"július", u"augusztus", u"szeptember", u"október", u"november", u"december"};
const char16_t* const kAbbrMonths_HUN[12] = {u"jan.", u"febr.", u"márc.", u"ápr.", u"máj.", u"jún.", u"júl.", u"aug.", u"szept.", u"okt.", u"nov.", u"dec."};
const char16_t* const kQuarters_HUN[4] = {u"1. negyedév", u"2. negyedév", u"3. negyedév", u"4. negyedév"};
const NameLists kNames_HUN = {
    kDays_HUN,
    kAbbrDays_HUN,
    kMonths_HUN,
    kAbbrMonths_HUN,
    kQuarters_HUN,
    nullptr,
};

const char16_t* const kDays_ISL[7] = {u"sunnudagur", u"mánudagur", u"þriðjudagur", u"miðvikudagur", u"fimmtudagur", u"föstudagur", u"laugardagur"};
const char16_t* const kAbbrDays_ISL[7] = {u"sun.", u"mán.", u"þri.", u"mið.", u"fim.", u"fös.", u"lau."};
const char16_t* const kMonths_ISL[12] = {u"janúar", u"febrúar", u"mars", u"apríl", u"maí", u"júní", u"júlí", u"ágúst", u"september", u"október", u"nóvember", u"desember"};
const char16_t* const kAbbrMonths_ISL[12] = {u"jan.", u"feb.", u"mar.", u"apr.", u"maí", u"jún.", u"júl.", u"ágú.", u"sep.", u"okt.", u"nóv.", u"des."};
const char16_t* const kQuarters_ISL[4] = {u"1. ársfjórðung", u"2. ársfjórðung", u"3. ársfjórðung", u"4. ársfjórðung"};
const char16_t* const kAbbrQuarters_ISL[4] = {u"1. ársfj.", u"2. ársfj.", u"3. ársfj.", u"4. ársfj."};
const NameLists kNames_ISL = {
    kDays_ISL,
    kAbbrDays_ISL,
    kMonths_ISL,
    kAbbrMonths_ISL,
    kQuarters_ISL,
    kAbbrQuarters_ISL,
};

const char16_t* const kDays_ITA[7] = {u"domenica", u"lunedì", u"martedì", u"mercoledì", u"giovedì", u"venerdì", u"sabato"};
const char16_t* const kAbbrDays_ITA[7] = {u"dom", u"lun", u"mar", u"mer", u"gio", u"ven", u"sab"};
const char16_t* const kMonths_ITA[12] = {u"gennaio", u"febbraio", u"marzo", u"aprile", u"maggio", u"giugno", u"luglio", u"agosto", u"settembre", u"ottobre", u"novembre", u"dicembre"};
const char16_t* const kAbbrMonths_ITA[12] = {u"gen", u"feb", u"mar", u"apr", u"mag", u"giu", u"lug", u"ago", u"set", u"ott", u"nov", u"dic"};
const char16_t* const kQuarters_ITA[4] = {u"1mo trimestre", u"2do trimestre", u"3zo trimestre", u"4to trimestre"};
const char16_t* const kAbbrQuarters_ITA[4] = {u"T1", u"T2", u"T3", u"T4"};
const NameLists kNames_ITA = {
    kDays_ITA,
    kAbbrDays_ITA,
    kMonths_ITA,
    kAbbrMonths_ITA,
    kQuarters_ITA,
    kAbbrQuarters_ITA,
};

const char16_t* const kDays_KAN[7] = {u"ರವಿವಾರ", u"ಸೋಮವಾರ", u"ಮಂಗಳವಾರ", u"ಬುಧವಾರ", u"ಗುರುವಾರ", u"ಶುಕ್ರವಾರ", u"ಶನಿವಾರ"};
const char16_t* const kAbbrDays_KAN[7] = {u"ರ.", u"ಸೋ.", u"ಮಂ.", u"ಬು.", u"ಗು.", u"ಶು.", u"ಶನಿ."};
const char16_t* const kMonths_KAN[12] = {u"ಜನವರೀ", u"ಫೆಬ್ರವರೀ", u"ಮಾರ್ಚ್", u"ಎಪ್ರಿಲ್", u"ಮೆ", u"ಜೂನ್", u"ಜುಲೈ", u"ಆಗಸ್ಟ್", u"ಸಪ್ಟೆಂಬರ್", u"ಅಕ್ಟೋಬರ್", u"ನವೆಂಬರ್", u"ಡಿಸೆಂಬರ್"};
const char16_t* const kAbbrMonths_KAN[12] = {u"ಜನವರೀ", u"ಫೆಬ್ರವರೀ", u"ಮಾರ್ಚ್", u"ಎಪ್ರಿಲ್", u"ಮೆ", u"ಜೂನ್", u"ಜುಲೈ", u"ಆಗಸ್ಟ್", u"ಸಪ್ಟೆಂಬರ್", u"ಅಕ್ಟೋಬರ್", u"ನವೆಂಬರ್", u"ಡಿಸೆಂಬರ್"};
const NameLists kNames_KAN = {
    kDays_KAN,
    kAbbrDays_KAN,
    kMonths_KAN,
    kAbbrMonths_KAN,
    nullptr,
    nullptr,
};

const char16_t* const kDays_KOR[7] = {u"일요일", u"월요일", u"화요일", u"수요일", u"목요일", u"금요일", u"토요일"};
const char16_t* const kAbbrDays_KOR[7] = {u"일", u"월", u"화", u"수", u"목", u"금", u"토"};
const char16_t* const kMonths_KOR[12] = {u"1월", u"2월", u"3월", u"4월", u"5월", u"6월", u"7월", u"8월", u"9월", u"10월", u"11월", u"12월"};
const char16_t* const kAbbrMonths_KOR[12] = {u"1월", u"2월", u"3월", u"4월", u"5월", u"6월", u"7월", u"8월", u"9월", u"10월", u"11월", u"12월"};
const char16_t* const kQuarters_KOR[4] = {u"1분기", u"2분기", u"3분기", u"4분기"};
const char16_t* const kAbbrQuarters_KOR[4] = {u"1분기", u"2분기", u"3분기", u"4분기"};
const NameLists kNames_KOR = {
    kDays_KOR,
    kAbbrDays_KOR,
    kMonths_KOR,
    kAbbrMonths_KOR,
    kQuarters_KOR,
    kAbbrQuarters_KOR,
};

const char16_t* const kDays_MAL[7] = {u"ഞിയര്\u200D", u"തിങ്കള്\u200D", u"ചൊവ്വ", u"ബുധന്\u200D", u"വ്യാഴം", u"വെള്ളി", u"ശനി"};
const char16_t* const kAbbrDays_MAL[7] = {u"ഞി", u"തി", u"ചൊ", u"ബു", u"വ്യാ", u"വെ", u"ശ"};
const char16_t* const kMonths_MAL[12] = {u"ജനുവരി", u"ഫെബ്റുവരി", u"മാറ്ച്ച്", u"ഏപ്റില്", u"മെയ്", u"ജൂണ്", u"ജൂലൈ", u"ഓഗസ്ററ്", u"സെപ്ററംബറ്", u"ഓക്ടോബറ്", u"നവംബറ്", u"ഡിസംബറ്"};
const char16_t* const kAbbrMonths_MAL[12] = {u"ജനുവരി", u"ഫെബ്റുവരി", u"മാറ്ച്ച്", u"ഏപ്റില്", u"മെയ്", u"ജൂണ്", u"ജൂലൈ", u"ഓഗസ്ററ്", u"സെപ്ററംബറ്", u"ഓക്ടോബറ്", u"നവംബറ്", u"ഡിസംബറ്"};
const NameLists kNames_MAL = {
    kDays_MAL,
    kAbbrDays_MAL,
    kMonths_MAL,
    kAbbrMonths_MAL,
    nullptr,
    nullptr,
};

const char16_t* const kDays_MAR[7] = {u"रविवार", u"सोमवार", u"मंगळवार", u"बुधवार", u"गुरुवार", u"शुक्रवार", u"शनिवार"};
const char16_t* const kAbbrDays_MAR[7] = {u"रवि", u"सोम", u"मंगळ", u"बुध", u"गुरु", u"शुक्र", u"शनि"};
const char16_t* const kMonths_MAR[12] = {u"जानेवारी", u"फेबृवारी", u"मार्च", u"एप्रिल", u"मे", u"जून", u"जुलै", u"ओगस्ट", u"सेप्टेंबर", u"ओक्टोबर", u"नोव्हेंबर", u"डिसेंबर"};
const char16_t* const kAbbrMonths_MAR[12] = {u"जानेवारी", u"फेबृवारी", u"मार्च", u"एप्रिल", u"मे", u"जून", u"जुलै", u"ओगस्ट", u"सेप्टेंबर", u"ओक्टोबर", u"नोव्हेंबर", u"डिसेंबर"};
const NameLists kNames_MAR = {
    kDays_MAR,
    kAbbrDays_MAR,
    kMonths_MAR,
    kAbbrMonths_MAR,
    nullptr,
    nullptr,
};

const char16_t* const kDays_NLD[7] = {u"zondag", u"maandag", u"dinsdag", u"woensdag", u"donderdag", u"vrijdag", u"zaterdag"};
const char16_t* const kAbbrDays_NLD[7] = {u"zo", u"ma", u"di", u"wo", u"do", u"vr", u"za"};
const char16_t* const kMonths_NLD[12] = {u"januari", u"februari", u"maart", u"april", u"mei", u"juni", u"juli", u"augustus", u"september", u"oktober", u"november", u"december"};
const char16_t* const kAbbrMonths_NLD[12] = {u"jan", u"feb", u"mrt", u"apr", u"mei", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kQuarters_NLD[4] = {u"1ste kwartaal", u"2de kwartaal", u"3de kwartaal", u"4de kwartaal"};
const NameLists kNames_NLD = {
    kDays_NLD,
    kAbbrDays_NLD,
    kMonths_NLD,
    kAbbrMonths_NLD,
    kQuarters_NLD,
    nullptr,
};

const char16_t* const kDays_NOR[7] = {u"sundag", u"måndag", u"tysdag", u"onsdag", u"torsdag", u"fredag", u"laurdag"};
const char16_t* const kAbbrDays_NOR[7] = {u"su", u"må", u"ty", u"on", u"to", u"fr", u"la"};
const char16_t* const kMonths_NOR[12] = {u"januar", u"februar", u"mars", u"april", u"mai", u"juni", u"juli", u"august", u"september", u"oktober", u"november", u"desember"};
const char16_t* const kAbbrMonths_NOR[12] = {u"jan", u"feb", u"mar", u"apr", u"mai", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"des"};
const char16_t* const kQuarters_NOR[4] = {u"1. kvartal", u"2. kvartal", u"3. kvartal", u"4. kvartal"};
const char16_t* const kAbbrQuarters_NOR[4] = {u"1. kv.", u"2. kv.", u"3. kv.", u"4. kv."};
const NameLists kNames_NOR = {
    kDays_NOR,
    kAbbrDays_NOR,
    kMonths_NOR,
    kAbbrMonths_NOR,
    kQuarters_NOR,
    kAbbrQuarters_NOR,
};

const char16_t* const kDays_POL[7] = {u"niedziela", u"poniedziałek", u"wtorek", u"środa", u"czwartek", u"piątek", u"sobota"};
const char16_t* const kAbbrDays_POL[7] = {u"N", u"Pn", u"Wt", u"Śr", u"Cz", u"Pt", u"So"};
const char16_t* const kMonths_POL[12] = {u"styczeń", u"luty", u"marzec", u"kwiecień", u"maj", u"czerwiec", u"lipiec", u"sierpień", u"wrzesień", u"październik", u"listopad", u"grudzień"};
const char16_t* const kAbbrMonths_POL[12] = {u"sty", u"lut", u"mar", u"kwi", u"maj", u"cze", u"lip", u"sie", u"wrz", u"paź", u"lis", u"gru"};
const char16_t* const kQuarters_POL[4] = {u"1. kwartał", u"2. kwartał", u"3. kwartał", u"4. kwartał"};
const NameLists kNames_POL = {
    kDays_POL,
    kAbbrDays_POL,
    kMonths_POL,
    kAbbrMonths_POL,
    kQuarters_POL,
    nullptr,
};

const char16_t* const kDays_POR[7] = {u"domingo", u"segunda-feira", u"terça-feira", u"quarta-feira", u"quinta-feira", u"sexta-feira", u"sábado"};
const char16_t* const kAbbrDays_POR[7] = {u"dom", u"seg", u"ter", u"qua", u"qui", u"sex", u"sáb"};
const char16_t* const kMonths_POR[12] = {u"Janeiro", u"Fevereiro", u"Março", u"Abril", u"Maio", u"Junho", u"Julho", u"Agosto", u"Setembro", u"Outubro", u"Novembro", u"Dezembro"};
const char16_t* const kAbbrMonths_POR[12] = {u"Jan", u"Fev", u"Mar", u"Abr", u"Mai", u"Jun", u"Jul", u"Ago", u"Set", u"Out", u"Nov", u"Dez"};
const char16_t* const kQuarters_POR[4] = {u"1º Trimestre", u"2º Trimestre", u"3º Trimestre", u"4º Trimestre"};
const char16_t* const kAbbrQuarters_POR[4] = {u"1º Trim.", u"2º Trim.", u"3º Trim.", u"4º Trim."};
const NameLists kNames_POR = {
    kDays_POR,
    kAbbrDays_POR,
    kMonths_POR,
    kAbbrMonths_POR,
    kQuarters_POR,
    kAbbrQuarters_POR,
};

const char16_t* const kDays_RON[7] = {u"duminică", u"luni", u"marţi", u"miercuri", u"joi", u"vineri", u"sâmbătă"};
const char16_t* const kAbbrDays_RON[7] = {u"D", u"L", u"Ma", u"Mi", u"J", u"V", u"S"};
const char16_t* const kMonths_RON[12] = {u"ianuarie", u"februarie", u"martie", u"aprilie", u"mai", u"iunie", u"iulie", u"august", u"septembrie", u"octombrie", u"noiembrie", u"decembrie"};
const char16_t* const kAbbrMonths_RON[12] = {u"ian.", u"feb.", u"mar.", u"apr.", u"mai.", u"iun.", u"iul.", u"aug.", u"sep.", u"oct.", u"nov.", u"dec."};
const char16_t* const kQuarters_RON[4] = {u"Trimestrul I", u"Trimestrul II", u"Trimestrul III", u"Trimestrul IV"};
const char16_t* const kAbbrQuarters_RON[4] = {u"Trim. I", u"Trim. II", u"Trim. III", u"Trim. IV"};
const NameLists kNames_RON = {
    kDays_RON,
    kAbbrDays_RON,
    kMonths_RON,
    kAbbrMonths_RON,
    kQuarters_RON,
    kAbbrQuarters_RON,
};

const char16_t* const kDays_SLK[7] = {u"nedeľa", u"pondelok", u"utorok", u"streda", u"štvrtok", u"piatok", u"sobota"};
const char16_t* const kAbbrDays_SLK[7] = {u"ne", u"po", u"ut", u"st", u"št", u"pi", u"so"};
const char16_t* const kMonths_SLK[12] = {u"január", u"február", u"marec", u"apríl", u"máj", u"jún", u"júl", u"august", u"september", u"október", u"november", u"december"};
const char16_t* const kAbbrMonths_SLK[12] = {u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};
const char16_t* const kQuarters_SLK[4] = {u"1. štvrťrok", u"2. štvrťrok", u"3. štvrťrok", u"4. štvrťrok"};
const NameLists kNames_SLK = {
    kDays_SLK,
    kAbbrDays_SLK,
    kMonths_SLK,
    kAbbrMonths_SLK,
    kQuarters_SLK,
    nullptr,
};

const char16_t* const kDays_SLV[7] = {u"nedelja", u"ponedeljek", u"torek", u"sreda", u"četrtek", u"petek", u"sobota"};
const char16_t* const kAbbrDays_SLV[7] = {u"ned", u"pon", u"tor", u"sre", u"čet", u"pet", u"sob"};
const char16_t* const kMonths_SLV[12] = {u"januar", u"februar", u"marec", u"april", u"maj", u"junij", u"julij", u"avgust", u"september", u"oktober", u"november", u"december"};
const char16_t* const kAbbrMonths_SLV[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun", u"jul", u"avg", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kQuarters_SLV[4] = {u"1. četrtletje", u"2. četrtletje", u"3. četrtletje", u"4. četrtletje"};
const char16_t* const kAbbrQuarters_SLV[4] = {u"1. četr.", u"2. četr.", u"3. četr.", u"4. četr."};
const NameLists kNames_SLV = {
    kDays_SLV,
    kAbbrDays_SLV,
    kMonths_SLV,
    kAbbrMonths_SLV,
    kQuarters_SLV,
    kAbbrQuarters_SLV,
};

const char16_t* const kDays_SPA[7] = {u"domingo", u"lunes", u"martes", u"miércoles", u"jueves", u"viernes", u"sábado"};
const char16_t* const kAbbrDays_SPA[7] = {u"dom", u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb"};
const char16_t* const kMonths_SPA[12] = {u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto", u"septiembre", u"octubre", u"noviembre", u"diciembre"};
const char16_t* const kAbbrMonths_SPA[12] = {u"ene", u"feb", u"mar", u"abr", u"may", u"jun", u"jul", u"ago", u"sep", u"oct", u"nov", u"dic"};
const char16_t* const kQuarters_SPA[4] = {u"1er trimestre", u"2º trimestre", u"3er trimestre", u"4º trimestre"};
const char16_t* const kAbbrQuarters_SPA[4] = {u"T1", u"T2", u"T3", u"T4"};
const NameLists kNames_SPA = {
    kDays_SPA,
    kAbbrDays_SPA,
    kMonths_SPA,
    kAbbrMonths_SPA,
    kQuarters_SPA,
    kAbbrQuarters_SPA,
};

const char16_t* const kDays_SWE[7] = {u"söndag", u"måndag", u"tisdag", u"onsdag", u"torsdag", u"fredag", u"lördag"};
const char16_t* const kAbbrDays_SWE[7] = {u"sö", u"må", u"ti", u"on", u"to", u"fr", u"lö"};
const char16_t* const kMonths_SWE[12] = {u"januari", u"februari", u"mars", u"april", u"maj", u"juni", u"juli", u"augusti", u"september", u"oktober", u"november", u"december"};
const char16_t* const kAbbrMonths_SWE[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kQuarters_SWE[4] = {u"1:a kvartalet", u"2:a kvartalet", u"3:e kvartalet", u"4:e kvartalet"};
const char16_t* const kAbbrQuarters_SWE[4] = {u"K1", u"K2", u"K3", u"K4"};
const NameLists kNames_SWE = {
    kDays_SWE,
    kAbbrDays_SWE,
    kMonths_SWE,
    kAbbrMonths_SWE,
    kQuarters_SWE,
    kAbbrQuarters_SWE,
};

const char16_t* const kDays_TAM[7] = {u"ஞாயிறு", u"திங்கள்", u"செவ்வாய்", u"புதன்", u"வியாழன்", u"வெள்ளி", u"சனி"};
const char16_t* const kAbbrDays_TAM[7] = {u"ஞா", u"தி", u"செ", u"பு", u"வி", u"வெ", u"ச"};
const char16_t* const kMonths_TAM[12] = {u"ஜனவரி", u"பிப்ரவரி", u"மார்ச்", u"ஏப்ரல்", u"மே", u"ஜூன்", u"ஜூலை", u"ஆகஸ்ட்", u"செப்டம்பர்", u"அக்டோபர்", u"நவம்பர்", u"டிசம்பர்"};
const char16_t* const kAbbrMonths_TAM[12] = {u"ஜன.", u"பிப்.", u"மார்.", u"ஏப்.", u"மே", u"ஜூன்", u"ஜூலை", u"ஆக.", u"செப்.", u"அக்.", u"நவ.", u"டிச."};
const NameLists kNames_TAM = {
    kDays_TAM,
    kAbbrDays_TAM,
    kMonths_TAM,
    kAbbrMonths_TAM,
    nullptr,
    nullptr,
};

const char16_t* const kDays_TEL[7] = {u"ఆదివారం", u"సోమవారం", u"మంగళవారం", u"బుధవారం", u"గురువారం", u"శుక్రవారం", u"శనివారం"};
const char16_t* const kAbbrDays_TEL[7] = {u"ఆది", u"సోమ", u"మంగళ", u"బుధ", u"గురు", u"శుక్ర", u"శని"};
const char16_t* const kMonths_TEL[12] = {u"జనవరి", u"ఫిబ్రవరి", u"మార్చి", u"ఏప్రిల్", u"మే", u"జూన్", u"జూలై", u"ఆగస్టు", u"సెప్టెంబర్", u"అక్టోబర్", u"నవంబర్", u"డిసెంబర్"};
const char16_t* const kAbbrMonths_TEL[12] = {u"జనవరి", u"ఫిబ్రవరి", u"మార్చి", u"ఏప్రిల్", u"మే", u"జూన్", u"జూలై", u"ఆగస్టు", u"సెప్టెంబర్", u"అక్టోబర్", u"నవంబర్", u"డిసెంబర్"};
const NameLists kNames_TEL = {
    kDays_TEL,
    kAbbrDays_TEL,
    kMonths_TEL,
    kAbbrMonths_TEL,
    nullptr,
    nullptr,
};

const char16_t* const kDays_TUR[7] = {u"Pazar", u"Pazartesi", u"Salı", u"Çarşamba", u"Perşembe", u"Cuma", u"Cumartesi"};
const char16_t* const kAbbrDays_TUR[7] = {u"Paz", u"Pzt", u"Sal", u"Çar", u"Per", u"Cum", u"Cmt"};
const char16_t* const kMonths_TUR[12] = {u"Ocak", u"Şubat", u"Mart", u"Nisan", u"Mayıs", u"Haziran", u"Temmuz", u"Ağustos", u"Eylül", u"Ekim", u"Kasım", u"Aralık"};
const char16_t* const kAbbrMonths_TUR[12] = {u"Oca", u"Şub", u"Mar", u"Nis", u"May", u"Haz", u"Tem", u"Ağu", u"Eyl", u"Eki", u"Kas", u"Ara"};
const char16_t* const kQuarters_TUR[4] = {u"1. Çeyrek", u"2. Çeyrek", u"3. Çeyrek", u"4. Çeyrek"};
const NameLists kNames_TUR = {
    kDays_TUR,
    kAbbrDays_TUR,
    kMonths_TUR,
    kAbbrMonths_TUR,
    kQuarters_TUR,
    nullptr,
};

const char16_t* const kDays_UKR[7] = {u"неділя", u"понеділок", u"вівторок", u"середа", u"четвер", u"п'ятниця", u"субота"};
const char16_t* const kAbbrDays_UKR[7] = {u"Нд", u"Пн", u"Вв", u"Ср", u"Чт", u"Пт", u"Сб"};
const char16_t* const kMonths_UKR[12] = {u"Січень", u"Лютий", u"Березень", u"Квітень", u"Травень", u"Червень", u"Липень", u"Серпень", u"Вересень", u"Жовтень", u"Листопад", u"Грудень"};
const char16_t* const kAbbrMonths_UKR[12] = {u"Січ", u"Лют", u"Бер", u"Кві", u"Тра", u"Чер", u"Лип", u"Сер", u"Вер", u"Жов", u"Лис", u"Грг"};
const char16_t* const kQuarters_UKR[4] = {u"1 квартал", u"2 квартал", u"3 квартал", u"4 квартал"};
const char16_t* const kAbbrQuarters_UKR[4] = {u"1 кв.", u"2 кв.", u"3 кв.", u"4 кв."};
const NameLists kNames_UKR = {
    kDays_UKR,
    kAbbrDays_UKR,
    kMonths_UKR,
    kAbbrMonths_UKR,
    kQuarters_UKR,
    kAbbrQuarters_UKR,
};

const char16_t* const kDays_JPN[7] = {u"日曜日", u"月曜日", u"火曜日", u"水曜日", u"木曜日", u"金曜日", u"土曜日"};
const char16_t* const kAbbrDays_JPN[7] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
const char16_t* const kMonths_JPN[12] = {u"1月", u"2月", u"3月", u"4月", u"5月", u"6月", u"7月", u"8月", u"9月", u"10月", u"11月", u"12月"};
const NameLists kNames_JPN = {
    kDays_JPN,
    kAbbrDays_JPN,
    kMonths_JPN,
    kMonths_JPN,
    nullptr,
    nullptr,
};

const LanguageFormats kLanguageFormats[] = {
    // AR_International
    {49, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" ", u""}, u'/', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"AED", false, true, true, 7, &kNames_AR},
    // BEN_International
    {59, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"পূর্বাহ্ণ", u"অপরাহ্ণ", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"৳", true, true, true, 0, &kNames_BEN},
    // BG_International
    {55, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" г.", u""}, u'.', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"р.", false, true, true, 0, &kNames_RUS},
    // CAT_International
    {16, 1, {3, 1, 6, 3}, {u"", u", ", u" / ", u" / ", u""}, u'/', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_CAT},
    // CES_International
    {18, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', false, false, false, true, false, u" dop.", u" odp.", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"Kč", false, true, true, 0, &kNames_CES},
    // CHI_International
    {45, 2, {8, 4, 1, 0}, {u"", u"年", u"月", u"日", u""}, u'/', false, false, false, true, false, u" 上午", u" 下午", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"¥", true, false, true, 0, &kNames_CHI},
    // CHI_stroke_International
    {46, 2, {8, 4, 1, 0}, {u"", u"年", u"月", u"日", u""}, u'/', true, false, false, true, true, u" 上午", u" 下午", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"NT$", true, true, true, 0, &kNames_CHI},
    // DAN_International
    {19, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'-', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"kr", true, true, true, 0, &kNames_DAN},
    // DEU_International
    {25, 1, {3, 1, 6, 3}, {u"", u", ", u". ", u" ", u""}, u'.', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_DEU},
    // DEU_dictionary_International
    {26, 1, {3, 1, 6, 3}, {u"", u", ", u". ", u" ", u""}, u'.', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_DEU},
    // ELL_International
    {27, 1, {3, 1, 6, 3}, {u"", u", ", u" ", u" ", u""}, u'/', false, false, false, true, true, u" πμ", u" μμ", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_ELL},
    // ELL_International_Mixed
    {58, 1, {3, 1, 6, 3}, {u"", u", ", u" ", u" ", u""}, u'/', false, false, false, true, true, u" πμ", u" μμ", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_ELL},
    // ENG_International
    {21, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // ET_International
    {50, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // FA_International
    {54, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // FIN_International
    {22, 1, {1, 6, 8, 1}, {u"", u". ", u"ta ", u"", u""}, u'.', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_FIN},
    // FIN_qbi_International
    {23, 1, {1, 6, 8, 1}, {u"", u". ", u"ta ", u"", u""}, u'.', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_FIN},
    // FRA_International
    {24, 1, {3, 1, 6, 3}, {u"", u" ", u" ", u" ", u""}, u'/', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_FRA},
    // GUJ_International
    {63, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"પૂર્વ મધ્યાહ્ન", u"ઉત્તર મધ્યાહ્ન", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"૱", true, true, true, 0, &kNames_GUJ},
    // HE_International
    {47, 1, {3, 1, 6, 3}, {u"", u" ", u" ", u" ", u""}, u'/', true, true, true, true, true, u"לפה\"צ", u"אחה\"צ", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"₪", false, true, true, 0, &kNames_HE},
    // HI_International
    {48, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // HRV_International
    {17, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"kn", false, true, true, 0, &kNames_HRV},
    // HUN_International
    {28, 2, {8, 6, 1, 8}, {u"", u". ", u" ", u".", u""}, u'.', false, true, true, true, false, u" de.", u" du.", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"Ft", false, true, true, 0, &kNames_HUN},
    // ISL_International
    {29, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', true, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"kr.", false, true, true, 0, &kNames_ISL},
    // ITA_International
    {30, 1, {3, 1, 6, 3}, {u"", u" ", u" ", u" ", u""}, u'/', false, true, true, true, false, u"", u"", true, u"", u'.', false, false, u',', u'.', u';', u'“', u'”', u"€", true, true, true, 0, &kNames_ITA},
    // KAN_International
    {64, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"ಪೂರ್ವಾಹ್ನ", u"ಅಪರಾಹ್ನ", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"₨", true, true, true, 0, &kNames_KAN},
    // KOR_International
    {76, 2, {8, 4, 1, 0}, {u"", u"년", u"월", u"일", u""}, u'-', false, false, false, true, true, u" 오전", u" 오후", false, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"₩", true, false, true, 0, &kNames_KOR},
    // LT_International
    {51, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // LV_International
    {52, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // MAL_International
    {65, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"म.पू.", u"म.नं.", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"ര", true, true, true, 0, &kNames_MAL},
    // MAR_International
    {61, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"म.पू.", u"म.नं.", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"रु", true, true, true, 0, &kNames_MAR},
    // NLD_International
    {20, 1, {3, 1, 6, 3}, {u"", u" ", u" ", u" ", u""}, u'-', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", true, true, true, 0, &kNames_NLD},
    // NOR_International
    {32, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"kr", true, true, true, 0, &kNames_NOR},
    // PAN_International
    {67, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"પૂર્વ મધ્યાહ્ન", u"ઉત્તર મધ્યાહ્ન", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"૱", true, true, true, 0, &kNames_GUJ},
    // POL_International
    {33, 2, {1, 6, 8, 1}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"zł", false, true, true, 0, &kNames_POL},
    // POR_International
    {34, 1, {3, 1, 6, 3}, {u"", u", ", u" de ", u" de ", u""}, u'-', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_POR},
    // RON_International
    {35, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u"", u""}, u'.', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"lei", false, true, true, 0, &kNames_RON},
    // RUS_International
    {36, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" г.", u""}, u'.', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"р.", false, true, true, 0, &kNames_RUS},
    // SLK_International
    {37, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"Sk", false, true, true, 0, &kNames_SLK},
    // SLV_International
    {38, 1, {1, 6, 8, 1}, {u"", u". ", u" ", u"", u""}, u'.', false, false, false, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"SIT", false, true, true, 0, &kNames_SLV},
    // SPA_International
    {39, 1, {3, 1, 6, 3}, {u"", u", ", u" de ", u" de ", u""}, u'/', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_SPA},
    // SPA_traditional_International
    {40, 1, {3, 1, 6, 3}, {u"", u", ", u" de ", u" de ", u""}, u'/', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"€", false, true, true, 0, &kNames_SPA},
    // SR_International
    {53, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" г.", u""}, u'.', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"р.", false, true, true, 0, &kNames_RUS},
    // SWE_International
    {41, 2, {1, 6, 8, 1}, {u"den ", u" ", u" ", u"", u""}, u'-', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"kr", false, true, true, 0, &kNames_SWE},
    // SWE_qbi_International
    {42, 2, {1, 6, 8, 1}, {u"den ", u" ", u" ", u"", u""}, u'-', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"kr", false, true, true, 0, &kNames_SWE},
    // TAM_International
    {62, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"காலை", u"மாலை", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"௹", true, true, true, 0, &kNames_TAM},
    // TEL_International
    {60, 2, {8, 6, 1, 8}, {u"", u" ", u" ", u"", u""}, u'-', true, true, true, true, true, u"పూర్వాహ్నం", u"అపరాహ్నం", true, u"", u':', false, false, u'.', u',', u';', u'“', u'”', u"₨", true, true, true, 0, &kNames_TEL},
    // TH_International
    {57, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // TUR_International
    {43, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" ", u""}, u'.', true, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'.', u';', u'“', u'”', u"TL", false, true, true, 0, &kNames_TUR},
    // UKR_International
    {44, 1, {1, 6, 8, 1}, {u"", u" ", u" ", u" р.", u""}, u'.', false, true, true, true, false, u"", u"", true, u"", u':', false, false, u',', u'\u00A0', u';', u'“', u'”', u"грн.", false, true, true, 0, &kNames_UKR},
    // VI_International
    {56, 0, {3, 4, 1, 3}, {u"", u" ", u" ", u", ", u""}, u'/', true, true, true, true, true, u" AM", u" PM", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"$", true, true, false, 0, nullptr},
    // JPN_International
    {31, 2, {8, 4, 1, 8}, {u"", u"年", u"月", u"日", u""}, u'/', false, true, true, true, false, u" 午前", u" 午後", true, u"", u':', false, false, u'.', u',', u',', u'“', u'”', u"¥", true, true, true, 0, &kNames_JPN},
};

const char16_t* NameAt(const char16_t* const* list, const char16_t* const* base, int index) noexcept
{
    return list != nullptr ? list[index] : base[index];
}

const char16_t* const kBaseDays[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kBaseAbbrDays[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kBaseMonths[12] = {u"January", u"February", u"March", u"April", u"May", u"June",
                                         u"July", u"August", u"September", u"October", u"November", u"December"};
const char16_t* const kBaseAbbrMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kBaseQuarters[4] = {u"1st Quarter", u"2nd Quarter", u"3rd Quarter", u"4th Quarter"};
const char16_t* const kBaseAbbrQuarters[4] = {u"Q1", u"Q2", u"Q3", u"Q4"};

} // namespace

const LanguageFormats& FormatsOf(int type) noexcept
{
    const LanguageFormats* english = nullptr;
    for (const LanguageFormats& row : kLanguageFormats) {
        if (row.type == type)
            return row;
        if (row.type == Locale::kType_English)
            english = &row;
    }
    return *english;
}

Locale::Type LanguageTable_International::GetCountryCode() const { return static_cast<Locale::Type>(fFormats.type); }
int LanguageTable_International::GetDateOrder() const { return fFormats.dateOrder; }
International::DateElement LanguageTable_International::GetDateElement(int i) const
{
    return static_cast<DateElement>(fFormats.dateElements[WrapIndex(i + 1, 4)]);
}
bool LanguageTable_International::HourLeadingZero() const { return fFormats.hourLeadingZero; }
bool LanguageTable_International::DayLeadingZero() const { return fFormats.dayLeadingZero; }
bool LanguageTable_International::MonthLeadingZero() const { return fFormats.monthLeadingZero; }
bool LanguageTable_International::ShowCentury() const { return fFormats.showCentury; }
bool LanguageTable_International::AMPMFormat() const { return fFormats.ampmFormat; }
bool LanguageTable_International::NumLeadingZero() const { return fFormats.numLeadingZero; }
bool LanguageTable_International::Metric() const { return fFormats.metric; }
char16_t LanguageTable_International::GetGeneralSeparator() const { return fFormats.generalSeparator; }
char16_t LanguageTable_International::GetLeadingSmartQuote() const { return fFormats.leadingSmartQuote; }
char16_t LanguageTable_International::GetTrailingSmartQuote() const { return fFormats.trailingSmartQuote; }
bool LanguageTable_International::MustUseDateSeparator() const { return fFormats.mustUseDateSeparator; }
char16_t LanguageTable_International::GetDateSeparator() const { return fFormats.dateSeparator; }
char16_t LanguageTable_International::GetTimeSeparator() const { return fFormats.timeSeparator; }
unistring LanguageTable_International::GetAMString() const { return fFormats.amString; }
unistring LanguageTable_International::GetPMString() const { return fFormats.pmString; }
unistring LanguageTable_International::Get24HrString() const { return fFormats.hour24String; }
bool LanguageTable_International::MustUseSeconds() const { return fFormats.mustUseSeconds; }

unistring LanguageTable_International::GetDayName(int d) const
{
    return NameAt(fFormats.names ? fFormats.names->days : nullptr, kBaseDays, WrapIndex(d, 7));
}

unistring LanguageTable_International::GetAbbreviatedDayName(int d) const
{
    return NameAt(fFormats.names ? fFormats.names->abbreviatedDays : nullptr, kBaseAbbrDays, WrapIndex(d, 7));
}

int LanguageTable_International::GetFirstDayOfWeek() const
{
    return fFormats.firstDayOfWeek != 0 ? fFormats.firstDayOfWeek : International::GetFirstDayOfWeek();
}

unistring LanguageTable_International::GetMonthName(int m) const
{
    return NameAt(fFormats.names ? fFormats.names->months : nullptr, kBaseMonths, WrapIndex(m, 12));
}

unistring LanguageTable_International::GetAbbreviatedMonthName(int m) const
{
    return NameAt(fFormats.names ? fFormats.names->abbreviatedMonths : nullptr, kBaseAbbrMonths, WrapIndex(m, 12));
}

unistring LanguageTable_International::GetQuarterName(int q) const
{
    return NameAt(fFormats.names ? fFormats.names->quarters : nullptr, kBaseQuarters, WrapIndex(q, 4));
}

unistring LanguageTable_International::GetAbbreviatedQuarterName(int q) const
{
    return NameAt(fFormats.names ? fFormats.names->abbreviatedQuarters : nullptr, kBaseAbbrQuarters, WrapIndex(q, 4));
}

unistring LanguageTable_International::GetDateElementSeparator(int i) const
{
    return fFormats.dateElementSeparators[WrapIndex(i + 1, 5)];
}

char16_t LanguageTable_International::GetDecimalPoint() const { return fFormats.decimalPoint; }
char16_t LanguageTable_International::GetThousandsSeparator() const { return fFormats.thousandsSeparator; }
unistring LanguageTable_International::GetCurrencySymbol() const { return fFormats.currencySymbol; }
bool LanguageTable_International::IsCurrencyLeading() const { return fFormats.currencyLeading; }
bool LanguageTable_International::IsAMPMSuffix() const { return fFormats.ampmSuffix; }

HRV_International::HRV_International() : LanguageTable_International(FormatsOf(Locale::kType_Croatian)) {}
CES_International::CES_International() : LanguageTable_International(FormatsOf(Locale::kType_Czech)) {}
DAN_International::DAN_International() : LanguageTable_International(FormatsOf(Locale::kType_Danish)) {}
NLD_International::NLD_International() : LanguageTable_International(FormatsOf(Locale::kType_Dutch)) {}
ENG_International::ENG_International() : LanguageTable_International(FormatsOf(Locale::kType_English)) {}
DEU_dictionary_International::DEU_dictionary_International() : LanguageTable_International(FormatsOf(Locale::kType_German_Dictionary)) {}
ELL_International::ELL_International() : LanguageTable_International(FormatsOf(Locale::kType_Greek)) {}
HUN_International::HUN_International() : LanguageTable_International(FormatsOf(Locale::kType_Hungarian)) {}
ISL_International::ISL_International() : LanguageTable_International(FormatsOf(Locale::kType_Icelandic)) {}
ITA_International::ITA_International() : LanguageTable_International(FormatsOf(Locale::kType_Italian)) {}
NOR_International::NOR_International() : DAN_International(FormatsOf(Locale::kType_Norwegian)) {}
POL_International::POL_International() : LanguageTable_International(FormatsOf(Locale::kType_Polish)) {}
POR_International::POR_International() : LanguageTable_International(FormatsOf(Locale::kType_Portuguese)) {}
RON_International::RON_International() : LanguageTable_International(FormatsOf(Locale::kType_Romanian)) {}
RUS_International::RUS_International() : LanguageTable_International(FormatsOf(Locale::kType_Russian)) {}
SLK_International::SLK_International() : LanguageTable_International(FormatsOf(Locale::kType_Slovak)) {}
SLV_International::SLV_International() : LanguageTable_International(FormatsOf(Locale::kType_Slovenian)) {}
SPA_International::SPA_International() : LanguageTable_International(FormatsOf(Locale::kType_Spanish)) {}
SPA_traditional_International::SPA_traditional_International() : SPA_International(FormatsOf(Locale::kType_Spanish_Traditional)) {}
SWE_qbi_International::SWE_qbi_International() : LanguageTable_International(FormatsOf(Locale::kType_Swedish_Custom)) {}
TUR_International::TUR_International() : LanguageTable_International(FormatsOf(Locale::kType_Turkish)) {}
UKR_International::UKR_International() : RUS_International(FormatsOf(Locale::kType_Ukrainian)) {}
CHI_International::CHI_International() : LanguageTable_International(FormatsOf(Locale::kType_Chinese)) {}
CHI_stroke_International::CHI_stroke_International() : CHI_International(FormatsOf(Locale::kType_Chinese_Stroke)) {}
HE_International::HE_International() : LanguageTable_International(FormatsOf(Locale::kType_Hebrew)) {}
HI_International::HI_International() : LanguageTable_International(FormatsOf(Locale::kType_Hindi)) {}
AR_International::AR_International() : LanguageTable_International(FormatsOf(Locale::kType_Arabic)) {}
ET_International::ET_International() : LanguageTable_International(FormatsOf(Locale::kType_Estonian)) {}
LT_International::LT_International() : LanguageTable_International(FormatsOf(Locale::kType_Lithuanian)) {}
LV_International::LV_International() : LanguageTable_International(FormatsOf(Locale::kType_Latvian)) {}
SR_International::SR_International() : RUS_International(FormatsOf(Locale::kType_Serbian)) {}
FA_International::FA_International() : LanguageTable_International(FormatsOf(Locale::kType_Persian)) {}
BG_International::BG_International() : RUS_International(FormatsOf(Locale::kType_Bulgarian)) {}
VI_International::VI_International() : LanguageTable_International(FormatsOf(Locale::kType_Vietnamese)) {}
TH_International::TH_International() : LanguageTable_International(FormatsOf(Locale::kType_Thai)) {}
ELL_International_Mixed::ELL_International_Mixed() : LanguageTable_International(FormatsOf(Locale::kType_Greek_Mixed)) {}
BEN_International::BEN_International() : LanguageTable_International(FormatsOf(Locale::kType_Bengali)) {}
TEL_International::TEL_International() : LanguageTable_International(FormatsOf(Locale::kType_Telugu)) {}
MAR_International::MAR_International() : LanguageTable_International(FormatsOf(Locale::kType_Marathi)) {}
TAM_International::TAM_International() : LanguageTable_International(FormatsOf(Locale::kType_Tamil)) {}
GUJ_International::GUJ_International() : LanguageTable_International(FormatsOf(Locale::kType_Gujarati)) {}
KAN_International::KAN_International() : LanguageTable_International(FormatsOf(Locale::kType_Kannada)) {}
MAL_International::MAL_International() : LanguageTable_International(FormatsOf(Locale::kType_Malayalam)) {}
PAN_International::PAN_International() : LanguageTable_International(FormatsOf(Locale::kType_Panjabi)) {}
KOR_International::KOR_International() : LanguageTable_International(FormatsOf(Locale::kType_Korean)) {}
JPN_International::JPN_International() : LanguageTable_International(FormatsOf(Locale::kType_Japanese)) {}
char16_t JPN_International::GetRelaxedCharacter(char16_t c) const { return Tailoring::GetRelaxedCharacter(c); }
bool JPN_International::CanProlong(char16_t c, char16_t& vowel, bool flag) const
{
    return Tailoring::CanProlong(c, vowel, flag);
}
CAT_International::CAT_International() : ITA_International(FormatsOf(Locale::kType_Catalan)) {}
FIN_qbi_International::FIN_qbi_International() : SWE_qbi_International(FormatsOf(Locale::kType_Finnish_Custom)) {}
FRA_International::FRA_International() : ITA_International(FormatsOf(Locale::kType_French)) {}
DEU_International::DEU_International() : DEU_dictionary_International(FormatsOf(Locale::kType_German)) {}
SWE_International::SWE_International() : SWE_qbi_International(FormatsOf(Locale::kType_Swedish)) {}
FIN_International::FIN_International() : SWE_International(FormatsOf(Locale::kType_Finnish)) {}

bool Catalog_International::Version12v2HackKeyCompare(const uint8_t* newKey, const uint8_t* storedKey,
                                                      const uint8_t* memberKey)
{
    return Vireo::Version12v2HackKeyCompare(newKey, storedKey, memberKey);
}

} // namespace Vireo
